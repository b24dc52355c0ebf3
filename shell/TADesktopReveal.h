// Showing transferred items: a local file selected in the desktop's file
// manager (org.freedesktop.FileManager1 on the session bus, else its
// folder opened), and remote items in a files window of their connection,
// through the revealer the file browser installs. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAConnection;

class TADesktopReveal {
public:
    static constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
    static constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

    // Asks the file manager to select the file in its folder; the call does
    // not wait for the answer. False when neither it nor the folder could open.
    static bool revealLocalPath(const std::string& path);

    using RemoteRevealer =
        std::function<bool(const std::vector<std::string>& paths, const std::shared_ptr<TAConnection>& connection)>;
    static void setRemoteRevealer(RemoteRevealer revealer);
    // False when no revealer is installed or it could not show them.
    static bool revealRemotePaths(const std::vector<std::string>& paths, const std::shared_ptr<TAConnection>& connection);
};
