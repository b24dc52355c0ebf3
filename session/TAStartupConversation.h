// The shell conversation that follows the login: checks that the remote
// computer is a system this application carries an agent for, checks that
// the agent installed in the remote home folder is the one carried (by the
// digest of the installed program itself), installs it from the archive
// when it is missing or different, and replaces the shell with it ("exec").
// From the agent's start token on, the channel carries the protocol.
//
// Runs on the connection's I/O thread, with the connection's blocking reads
// and writes; the first-use calls hand over to the main thread themselves.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "foundation/QSException.h"
#include "session/TAAgentArchives.h"
#include "session/TASCPUpload.h"
#include "session/TAShellChannel.h"

// A failure of the conversation; its reason is the connection's failure text.
TA_DECLARE_EXCEPTION(TAStartupConversationException, TAException);

// What the conversation needs of its connection: the shell channel, the
// upload's progress, the first-use sheet of the connect dialog, and where
// the detected system is kept.
class TAStartupConnection : public TAShellChannel, public TASCPUploadProgressListener {
public:
    virtual void showFirstUseSheet() = 0;
    virtual void endFirstUseSheet() = 0;
    // The remote system's major version (the kernel's on Linux).
    virtual void setInitiallyDetectedDarwinVersion(int version) = 0;
    // The remote machine as `uname -m` names it.
    virtual void setRemoteArchitecture(const std::string& architecture) = 0;
};

class TAStartupConversation {
public:
    // The agent's first line on standard output.
    static constexpr std::string_view kStartToken = "TAMO_SERVER_STARTED\n";
    // The system this build carries agents for, as `uname -s` names it, and
    // the oldest kernel the agent runs on (the C library it carries needs 3.2).
    static constexpr std::string_view kSupportedSystem = "Linux";
    static constexpr int kMinimumSystemVersion = 3;
    static constexpr int kMinimumSystemMinorVersion = 2;
    // Other names `uname -m` gives the machines the agents are named after.
    static constexpr std::pair<std::string_view, std::string_view> kMachineAliases[] = {
        {"arm64", "aarch64"},
        {"amd64", "x86_64"},
    };
    // What the remote system and machine are shown as in a failure text at
    // most (they come from the remote side).
    static constexpr std::size_t kMaxShownNameLength = 64;
    // Names in the remote home folder while an install is under way: the
    // archive "<prefix><token>.tbz2" and the folder it is unpacked into
    // "<prefix><token>", the token new for every install, so that two
    // connections installing at once never touch each other's files. The
    // unpacked files are then renamed over the installed ones, which a
    // running agent (holding the old file) never notices.
    static constexpr std::string_view kUploadPrefix = ".TamoTool-";
    // Leftovers of installs cut short (the connection lost before it could
    // remove them) are removed by a later install once they are this old.
    static constexpr int kStaleLeftoverMinutes = 24 * 60;

    // Failure texts.
    static constexpr std::string_view kUnidentifiedText = "Tamo could not identify the type of the remote computer.";
    // The machine and the system as uname names them.
    static constexpr std::string_view kNotSupportedFormat =
        "The remote computer is a %@ computer running %@; Tamo's agent runs on x86-64 and ARM64 Linux.";
    // The kernel's release.
    static constexpr std::string_view kTooOldFormat =
        "The remote computer runs Linux %@; Tamo's agent needs Linux 3.2 or later.";
    static constexpr std::string_view kNotStartedText = "Error preparing the remote computer. (#Z1952)";
    // What the remote shell wrote to standard error (a loader's error, a
    // home folder mounted without execution, a missing library).
    static constexpr std::string_view kAgentFailedFormat = "Tamo's agent could not start on the remote computer: %@";
    // How much of the remote side's standard error a failure text shows.
    static constexpr std::size_t kMaxShownReasonLength = 400;
    static constexpr std::string_view kUploadFailedPrefix = "Error preparing the remote computer.  ";
    static constexpr std::string_view kBadResultText = "Bad result.";
    static constexpr std::string_view kUnpackFailedText = "Error preparing the remote computer. Please try again. (#Z1782)";
    static constexpr std::string_view kRemoveFailedText = "Error deleting outdated TamoTool. (#S378)";

    // With the archives of the running application.
    explicit TAStartupConversation(TAStartupConnection& connection);
    TAStartupConversation(TAStartupConnection& connection, TAAgentArchives archives);

    // The whole conversation; throws TAStartupConversationException, or what
    // the channel throws (a closed channel, a cancel).
    void run();

    // The steps of run().
    void checkRemoteOS();
    // True when the agent runs and has announced itself; false when it is
    // missing or differs (nothing has been started). Once the agent has
    // been started the shell is gone: a missing start token then throws.
    bool startTool();
    void uploadTool();
    // The archive chosen by checkRemoteOS().
    const std::string& toolResourceNameForRemoteDarwinVersionAndArchitecture() const { return archiveName_; }

    // The version, machine and archive of a `uname -srm` answer; throws
    // TAStartupConversationException with the failure text when it is no
    // system this build carries an agent for.
    struct RemoteSystem {
        int majorVersion = 0;
        std::string machine;
        std::string archiveName;
    };
    static RemoteSystem parseSystem(std::string_view unameOutput, const TAAgentArchives& archives);
    // The failure text of an agent that did not start, given what the
    // remote side wrote to standard error while it was started: its last
    // lines, printable, on one line. The plain text when there is none.
    static std::string agentFailedText(std::string_view errorOutput);
    // What the remote side wrote to standard error as one printable line,
    // its end kept when it is long; empty when there was nothing.
    static std::string remoteReason(std::string_view errorOutput);

    // A new install token: 16 hexadecimal digits from the system's random source.
    static std::string newInstallToken();

private:
    bool startTool(bool justInstalled);
    std::string errorOutputSince(const std::string& before) const;
    void readStartToken(const std::string& errorsBefore);
    // Fails with agentFailedText of what arrived on standard error since
    // `before` (the channel's error output when the agent was started).
    [[noreturn]] void failNotStarted(const std::string& before);
    // Removes this install's archive and folder, and leftovers of installs
    // long gone; true when the removal itself worked.
    bool removeInstallFiles(const std::string& archiveName, const std::string& stagingName);

    TAStartupConnection& connection_;  // not owned: the connection runs this conversation
    TAAgentArchives archives_;
    std::string archiveName_;
};
