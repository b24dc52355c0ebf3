// TamoTool, the remote agent: serves the protocol on standard input and
// output for the life of the application's SSH channel.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TamoTool/TAServer.h"
#include "foundation/OrrowfellFinderFreaker.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/UniqueHandle.h"

namespace {

// Exit status of a failed Finder update.
constexpr int kFinderUpdateFailed = 5;

// The protocol's descriptors, moved away from 0 and 1: standard input and
// output then point at /dev/null and standard error, so a stray printf or a
// child process cannot corrupt or steal the stream.
bool takeProtocolDescriptors(int& inFd, int& outFd) {
    inFd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    outFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (inFd < 0 || outFd < 0) return false;
    const tamo::files::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return null && ::dup2(null.get(), STDIN_FILENO) >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed channel is a write error to log, not a reason to die.
    ::signal(SIGPIPE, SIG_IGN);
    // The agent carries its own libcrypto, which must not read the server's
    // OpenSSL configuration: written for the server's own version, it may
    // name modules to load, or a policy without the digest the protocol uses.
    ::OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    const std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() > 1 && arguments[1] == "--finder-update") {
        if (arguments.size() < 3) return kFinderUpdateFailed;
        return OrrowfellFinderFreaker::updateForFileAtPath(arguments[2]) ? 0 : kFinderUpdateFailed;
    }
    QSMainThread::markCurrentThreadAsMain();
    // The system log, and standard error, which the application does not
    // read as protocol.
    VarendalLogger::sharedLogger().setOutput("TamoTool", true);
    VLOG_DEBUG("TamoTool %@ started.", std::string(TAServer::kVersion));
    int inFd = -1;
    int outFd = -1;
    if (!takeProtocolDescriptors(inFd, outFd)) {
        VLOG_ALWAYS("TamoTool cannot set up its standard input and output.");
        return 1;
    }
    return TAServer::sharedServer().run(arguments, inFd, outFd);
}
