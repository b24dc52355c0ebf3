// Test helpers for the start-up conversation: a connection that records
// what the conversation writes and asks of it (as the application's
// connection would see it), and the local-shell back end, which runs
// /bin/sh on pipes in a temporary home folder so that the conversation
// runs against a real shell without SSH.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"
#include "session/TAStartupConversation.h"
#include "testing/TempDir.h"

namespace startuptest {

// Where the start-up conversation installs the agent, under the home folder.
inline const std::string kInstallFolder = "Library/Application Support/Tamo/2.7";

// Records the first-use calls, the progress and every line written.
class RecordingStartupConnection : public TAStartupConnection {
public:
    void showFirstUseSheet() override { ++firstUseShown; }
    void endFirstUseSheet() override { ++firstUseEnded; }
    void setInitiallyDetectedDarwinVersion(int version) override { detectedVersion = version; }
    void setRemoteArchitecture(const std::string& architecture) override { remoteArchitecture = architecture; }
    void uploadProgressPercentage(double percentage) override { progress.push_back(percentage); }

    // Every shell command written, in order: the waiting ones (ending in
    // the result echo) and the exec line; not the copy protocol's bytes.
    std::vector<std::string> commandLines() const;
    // The first word of each command line ("uname", "test", "md5sum",
    // "scp", "tar", "rm", "exec").
    std::vector<std::string> commandWords() const;

    int firstUseShown = 0;
    int firstUseEnded = 0;
    int detectedVersion = -1;
    std::string remoteArchitecture;
    std::vector<double> progress;

protected:
    // Called by back ends with each write: a command is always one write.
    void recordWrite(const std::uint8_t* bytes, std::size_t length);

private:
    std::vector<std::string> lines_;
};

// The conversation installed the agent into a home that had none: every
// step ran, the first-use sheet was shown and ended, the upload reached 100%.
void expectFreshInstall(const RecordingStartupConnection& connection);
// The conversation found the installed agent intact and only started it.
void expectOnlyStarted(const RecordingStartupConnection& connection);
// What an install may leave in a home folder (names beginning ".TamoTool").
std::vector<std::string> installLeftovers(const std::string& home);

// /bin/sh on pipes, with HOME a temporary folder (or the one given) and
// that folder as working folder.
class LocalShellConnection : public RecordingStartupConnection {
public:
    struct Options {
        // What a `uname` found first on the PATH prints; "!exit N" makes it
        // fail with status N. Empty: the system's uname.
        std::string fakeUname;
        // The shell's PATH in place of ours.
        std::string path;
        // A home folder to use (kept) in place of a fresh one.
        std::string home;
    };
    LocalShellConnection() : LocalShellConnection(Options{}) {}
    explicit LocalShellConnection(Options options);
    ~LocalShellConnection() override;

    std::size_t write(const std::uint8_t* bytes, std::size_t length) override;
    std::size_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    void readPushBack(const std::uint8_t* bytes, std::size_t length) override;
    // Ends the shell's (or the agent's) input.
    void closeInput();
    // What is buffered or arrives within `timeout` until the output closes.
    Bytes readRest(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::string& home() const { return home_; }
    std::string standardError() const;
    std::string errorOutput() const override { return standardError(); }
    bool running();

private:
    tamo::testing::TempDir root_;
    std::string home_;
    pid_t pid_ = -1;
    int toShell_ = -1;
    int fromShell_ = -1;
    Bytes buffered_;
};

// Shell options with one setting each.
inline LocalShellConnection::Options fakeUname(std::string text) {
    LocalShellConnection::Options o;
    o.fakeUname = std::move(text);
    return o;
}
inline LocalShellConnection::Options shellPath(std::string path) {
    LocalShellConnection::Options o;
    o.path = std::move(path);
    return o;
}
inline LocalShellConnection::Options inHome(std::string home) {
    LocalShellConnection::Options o;
    o.home = std::move(home);
    return o;
}

// A resources folder of its own holding one agent archive for
// "Linux"/`machine`: `agentProgram` (a file's contents) packed at the
// install path with its checksum, as the build packs the real one.
class FakeResources {
public:
    FakeResources(const std::string& machine, const std::string& agentProgram)
        : FakeResources(std::vector<std::string>{machine}, agentProgram) {}
    // One archive for each machine, all holding the same program.
    FakeResources(const std::vector<std::string>& machines, const std::string& agentProgram);
    const std::string& folder() const { return folder_; }
    TAAgentArchives archives() const { return TAAgentArchives(folder_); }

private:
    tamo::testing::TempDir root_;
    std::string folder_;
};

// The resources folder of this build (build/Resources) as the application's
// lookup finds it from the test program, and the archive name for the
// machine the tests run on.
std::string buildResourcesFolder();
std::string localArchiveName();
std::string localMachine();

// The lowercase hexadecimal MD5 digest of a file.
std::string md5Hex(const std::string& path);

}  // namespace startuptest
