#include "session/TASCPUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "foundation/QSFormat.h"
#include "foundation/QSUTF8.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/UniqueHandle.h"

TASCPUpload::TASCPUpload(std::string path, std::string destName)
    : path_(std::move(path)), destName_(std::move(destName)) {}

bool TASCPUpload::createCommand(int& fd) {
    fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = qsFormat("Could not open %@ for reading", path_);
        VLOG_ALWAYS("%@", *error_);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = qsFormat("Could not get info for %@", path_);
        VLOG_ALWAYS("%@", *error_);
        return false;
    }
    totalSize_ = static_cast<std::uint64_t>(st.st_size);
    VLOG_DEBUG("upload file size is %qu", static_cast<unsigned long long>(totalSize_));
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode) & kModeMask);
    scpInfoHeader_ = "C" + std::string(mode) + " " + std::to_string(totalSize_) + " " + destName_ + "\n";
    // The target is named from the home folder: the login shell's start-up
    // files may have changed the working folder.
    setCommand("scp -t " + quotedFromHome(destName_));
    return true;
}

int TASCPUpload::readSCPResponse() {
    const std::uint8_t status = readByte();
    if (status == 0) return 0;
    // 1 and 2 only say that a text line follows; any other byte is the
    // first character of that text (a shell's complaint, for one).
    Bytes message;
    if (status > 2) message.push_back(status);
    readToNewlineIntoBuffer(&message);
    error_ = isValidUTF8(std::string_view(reinterpret_cast<const char*>(message.data()), message.size())) ? std::string(message.begin(), message.end()) : std::string("Unknown error.");
    VLOG_ALWAYS("scp: %@", *error_);
    return -1;
}

bool TASCPUpload::sendFileData(int fd) {
    std::uint8_t buffer[kBufferSize];
    std::uint64_t sent = 0;
    while (sent < totalSize_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, totalSize_ - sent));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The file shrank under us: the sink waits for the size announced,
            // and the remote copy would be cut short.
            error_ = qsFormat("Could not read %@", path_);
            VLOG_ALWAYS("%@", *error_);
            return false;
        }
        connection_->write(buffer, static_cast<std::size_t>(n));
        sent += static_cast<std::uint64_t>(n);
        if (listener_) listener_->uploadProgressPercentage(static_cast<double>(sent) / static_cast<double>(totalSize_) * 100.0);
    }
    return true;
}

void TASCPUpload::runWithConnection(TAShellChannel& connection) {
    connection_ = &connection;
    struct Release {
        TAShellChannel*& c;
        ~Release() { c = nullptr; }
    } release{connection_};

    int rawFd = -1;
    const bool created = createCommand(rawFd);
    const tamo::files::UniqueFd fd(rawFd);
    // The sink would wait for a header that never comes: stop before
    // anything is sent.
    if (!created) return;

    write(commandAsData());
    readOutputStart();
    // A sink that refused a record waits for the next one: the end record
    // lets it go, so that the shell reads our next command and not scp.
    // (When it is the shell that answered, "E" is only a command it cannot
    // find; the next command's output marker puts the channel in step.)
    const auto failed = [&] {
        write(Bytes{'E', '\n'});
        return true;
    };
    if (readSCPResponse() != 0 && failed()) return;

    VLOG_DEBUG("sending scp header");
    write(Bytes(scpInfoHeader_.begin(), scpInfoHeader_.end()));
    if (readSCPResponse() != 0 && failed()) return;

    VLOG_DEBUG("sending scp file data");
    if (!sendFileData(fd.get())) {
        // The sink still counts bytes of the file: whatever is written next
        // would be taken as part of it.
        channelInStep_ = false;
        return;
    }

    VLOG_DEBUG("sending scp success");
    write(Bytes{0});
    if (readSCPResponse() != 0 && failed()) return;

    VLOG_DEBUG("sending scp END");
    write(Bytes{'E', '\n'});
    if (readSCPResponse() != 0) return;
    readResult();
}
