// Copies one local file into the remote home folder (under a name given
// relative to it, without folders) through the shell of the start-up
// phase: runs the remote "scp -t" (the copy protocol's sink) as a waiting
// command and speaks that protocol itself, so nothing but a shell
// and scp is needed on the far side.
//
// Made and run on the connection's I/O thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/TAShellCommand.h"

// Told how much of the file has been sent (0 to 100). Implemented by the
// connection, which moves the first-use sheet's progress bar.
class TASCPUploadProgressListener {
public:
    virtual ~TASCPUploadProgressListener() = default;
    virtual void uploadProgressPercentage(double percentage) = 0;
};

class TASCPUpload : public TAShellCommand {
public:
    // Bytes read from the file and written to the channel at a time.
    static constexpr std::size_t kBufferSize = 32768;
    // The permission bits the file header announces: the access bits with
    // set-user-id and set-group-id, never the sticky bit.
    static constexpr unsigned kModeMask = 06777;

    TASCPUpload(std::string path, std::string destName);

    void setListener(TASCPUploadProgressListener* listener) { listener_ = listener; }
    // The text of the failed step; nothing when every step succeeded (the
    // shell's status of scp is then result()).
    const std::optional<std::string>& error() const { return error_; }
    const std::string& scpInfoHeader() const { return scpInfoHeader_; }
    // False when the upload stopped in the middle of the file's bytes: the
    // sink then takes whatever follows as more of them, so the channel can
    // carry no further command.
    bool channelInStep() const { return channelInStep_; }

    void runWithConnection(TAShellChannel& connection) override;

private:
    // Opens the file and prepares the command and the header; false (with
    // error() set) when the file cannot be opened or examined.
    bool createCommand(int& fd);
    // 0 for the sink's OK; -1 with error() set otherwise.
    int readSCPResponse();
    bool sendFileData(int fd);

    std::string path_;
    std::string destName_;
    std::string scpInfoHeader_;
    std::uint64_t totalSize_ = 0;
    TASCPUploadProgressListener* listener_ = nullptr;  // not owned
    std::optional<std::string> error_;
    bool channelInStep_ = true;
};
