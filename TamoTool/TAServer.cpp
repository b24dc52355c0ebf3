#include "TamoTool/TAServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "TamoTool/TAServerPathTranslator.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/UniqueHandle.h"
#include "protocol/TAServerFileManager.h"

extern char** environ;

namespace {

// The capacities asked for on the pipes to sshd: a transfer stream moves
// faster than the default 64 KiB let through without the writer and the
// reading side taking turns at every batch (on an upload sshd waited while
// the agent wrote each 64 KiB to disk: 68 % of the raw pipe's speed). They
// are also the queue a small request or answer waits in behind a bulk
// stream, which a larger pipe lengthens (a ping during a download waited
// tens of milliseconds behind 1 MiB): two or four writer batches keep both
// sides busy. Where a side is no pipe, or the system refuses, the default
// stays.
constexpr int kOutputPipeSize = 128 * 1024;
constexpr int kInputPipeSize = 256 * 1024;

}  // namespace

TAServer& TAServer::sharedServer() {
    static auto* server = new TAServer;
    return *server;
}

void TAServer::readDefaults() {
    const auto folder = TAServerFileManager::homeFolder() + "/" + TAServerFileManager::appHelperSubpath();
    QSUserDefaults defaults(kDefaultsDomain, folder);
    if (defaults.objectForKey(kDebugLoggingKey))
        VarendalLogger::sharedLogger().setDebugLoggingEnabled(defaults.boolForKey(kDebugLoggingKey));
}

bool TAServer::startDebugClient(int& inFd, int& outFd) {
#ifdef NDEBUG
    (void)inFd;
    (void)outFd;
    return false;
#else
    int toUs[2];
    int toChild[2];
    if (::pipe2(toUs, O_CLOEXEC) != 0) return false;
    tamo::files::UniqueFd fromChild(toUs[0]), childOut(toUs[1]);
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    tamo::files::UniqueFd childIn(toChild[0]), toChildEnd(toChild[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toUs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    char* argv[] = {const_cast<char*>(kDebugClientPath), const_cast<char*>("-debugServerMode"), nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, kDebugClientPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    childOut.reset();
    childIn.reset();
    if (err != 0) {
        VLOG_DEBUG("Could not start %@ for debug mode; serving standard input and output.", kDebugClientPath);
        return false;
    }
    inFd = fromChild.release();
    outFd = toChildEnd.release();
    return true;
#endif
}

int TAServer::run(const std::vector<std::string>& arguments, int inFd, int outFd) {
    debugMode_ = std::ranges::any_of(arguments, [](const std::string& a) {
        return a == "-debugServerMode" || a == "-serverDebugMode";
    });
    syslog(LOG_NOTICE, "Trying to determine logging level.");
    readDefaults();
    if (!TAServerFileManager::rebuildVolumesFolder()) VLOG_DEBUG("Could not bring the volumes folder up to date.");
    (void)::fcntl(outFd, F_SETPIPE_SZ, kOutputPipeSize);
    (void)::fcntl(inFd, F_SETPIPE_SZ, kInputPipeSize);

    // The start line goes out through the protocol's own descriptor, also
    // in debug mode, so the application's start-up conversation sees it.
    if (!qsWriteFully(outFd, {reinterpret_cast<const std::uint8_t*>(kStartLine.data()), kStartLine.size()}))
        VLOG_DEBUG("EXCEPTION ON WRITE! the start line could not be written");
    syslog(LOG_NOTICE, "WROTE SERVER_HELLO_STRING");

    if (arguments.size() > 2) {
        VLOG_DEBUG(" IGNORING MALFORMED FILE TRANSFER REQUEST");
        return 0;
    }
    if (debugMode_) (void)startDebugClient(inFd, outFd);
    connection_ = std::make_unique<TAServerConnection>(inFd, outFd);

    QSWorkerThread::detach(
        "agent reader",
        [connection = connection_.get()] {
            // The pump has ended every task (each closes what it has open) and
            // closed the list before it answers.
            const bool endOfInput = connection->pump().runReadLoop() == TAChannelPump::End::EndOfInput;
            VLOG_DEBUG("Input ended (%@); stopping.", endOfInput ? "end of input" : "read failure");
            // Ends every thread at once; nothing of ours needs a destructor.
            ::_exit(endOfInput ? 0 : 1);
        },
        [](const std::string&) { ::_exit(1); });

    if (connection_->pump().runWriteLoop() == TAChannelPump::End::Exception) {
        // Nothing more can reach the application.
        ::_exit(1);
    }
    // The list was closed for the end of the process, which the reader
    // thread brings about with the status it knows.
    for (;;) ::pause();
}
