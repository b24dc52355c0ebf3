// What a connection asks of the file browser and the application's windows:
// its per-connection listing and icon caches, the files window a shortcut
// opens, and the transfer tasks a shortcut starts. Session code never
// includes the browser or the shell; they install their implementations at
// start-up, and until they do (and always in tests that install nothing)
// this base answers: no caches, no windows, no transfer tasks. Each
// implementation overrides only what it gives.
//
// Calls come from the main thread except the cache makers, which run in the
// connection's constructor on whatever thread makes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAConnection;
class TAWindowConnection;
class TATask;

// The connection's cache of remote folder listings (the browser's
// TAFilesCache). Opaque here: the connection only owns it.
class TAFilesCacheBase {
public:
    virtual ~TAFilesCacheBase() = default;
};

// The connection's cache of remote custom icons (the browser's
// TAIconCache). The connection hands itself over once made, and nothing
// when it closes, after which the cache asks the remote side for no icons.
class TAIconCacheBase {
public:
    virtual ~TAIconCacheBase() = default;
    virtual void setConnection(const std::shared_ptr<TAWindowConnection>& connection) = 0;
};

class TAConnectionServices {
public:
    virtual ~TAConnectionServices() = default;

    // ---- Caches (made once per connection) ----
    virtual std::shared_ptr<TAFilesCacheBase> makeFilesCache(TAConnection& connection);
    virtual std::shared_ptr<TAIconCacheBase> makeIconCache();

    // ---- Windows (main thread) ----
    // Shows a files window of the connection at `path` (client path form),
    // reusing an open one that shows that folder; with no path, the
    // connection's files window, made when there is none.
    virtual void showFilesWindow(const std::shared_ptr<TAConnection>& connection,
                                 const std::optional<std::string>& path);

    // ---- Transfers (main thread; the connection starts the task) ----
    // An upload of local items into a remote folder; nullptr when none can be made.
    virtual std::shared_ptr<TATask> makeUploadTask(const std::shared_ptr<TAConnection>& connection,
                                                   const std::vector<std::string>& localPaths,
                                                   const std::string& remoteDestination);
    // A download of remote items into a local folder; nullptr when none can be made.
    virtual std::shared_ptr<TATask> makeReceiveTask(const std::shared_ptr<TAConnection>& connection,
                                                    const std::vector<std::string>& remotePaths,
                                                    const std::string& localDestination);
    // The folder downloads go to when a shortcut names none (made when missing).
    virtual std::string preferredDownloadPath();

    static std::shared_ptr<TAConnectionServices> shared();
    // nullptr restores the base, which gives nothing.
    static void install(std::shared_ptr<TAConnectionServices> services);
};

