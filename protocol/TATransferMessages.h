// The messages that set up and steer a file transfer: starting an upload,
// asking for the resume manifest (stream 1430) and the transfer stream
// (stream 1470), the stream's total size, the receiver's window on the
// stream, the colliding-folders prompt and the user's answer. The conflict prompt 5110 is in
// SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAMessageFields.h"

// 1420: the resume manifest of the given top-level items.
class G_REQUEST_RESUME_MANIFEST_MSG : public TADeclaredMessage<G_REQUEST_RESUME_MANIFEST_MSG> {
public:
    static constexpr std::int16_t kType = 1420;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }

    // No payload with more paths than a path list can count.
    static constexpr auto fields() {
        return std::tuple{field<TAField::PathList>(&G_REQUEST_RESUME_MANIFEST_MSG::paths_, "paths")};
    }

private:
    std::vector<std::string> paths_;
};

// 1455: the agent is to receive an upload of these local items into the
// remote destination folder, pulling them with 1420 and 1460.
class CS_START_UPLOAD_MSG : public TADeclaredMessage<CS_START_UPLOAD_MSG, CS_COPY_FILE_MSG> {
public:
    static constexpr std::int16_t kType = 1455;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;
};

// 1460: the transfer stream of the given items, each from a start offset.
// Its own encoder and decoder: paths and offsets are two lists under one
// count, interleaved item by item, and a decode that fails part-way keeps
// the items read so far.
class G_REQUEST_TRANSFER_STREAM_MSG : public TADeclaredMessage<G_REQUEST_TRANSFER_STREAM_MSG> {
public:
    static constexpr std::int16_t kType = 1460;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;
    // The sending side also sends G_TRANSFER_SIZE_MSG when its size computation ends.
    static constexpr std::uint8_t kSendTransferSizeOption = 0x80;
    // The receiving side grants the stream's window (G_TRANSFER_WINDOW_MSG):
    // the sender keeps what it has sent within it. Without it the sender
    // sends as fast as the channel takes the bytes.
    static constexpr std::uint8_t kWindowedOption = 0x40;

    std::uint8_t options() const { return options_; }
    void setOptions(std::uint8_t options) { options_ = options; }
    bool sendTransferSize() const { return options_ & kSendTransferSizeOption; }
    void setSendTransferSize(bool send) {
        options_ = send ? (options_ | kSendTransferSizeOption) : (options_ & ~kSendTransferSizeOption);
    }
    bool windowed() const { return options_ & kWindowedOption; }
    void setWindowed(bool windowed) {
        options_ = windowed ? (options_ | kWindowedOption) : (options_ & ~kWindowedOption);
    }
    // Parallel arrays; a missing offset is sent as 0.
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::vector<std::uint64_t>& offsets() const { return offsets_; }
    void setOffsets(std::vector<std::uint64_t> offsets) { offsets_ = std::move(offsets); }

    Bytes serialize() const override;
    // Keeps the items read so far when it fails part-way (and still fails).
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint8_t options_ = 0;
    std::vector<std::string> paths_;
    std::vector<std::uint64_t> offsets_;
};

// 1465: the stream bytes still to come (or a file operation's total bytes).
class G_TRANSFER_SIZE_MSG : public TADeclaredMessage<G_TRANSFER_SIZE_MSG> {
public:
    static constexpr std::int16_t kType = 1465;
    std::uint64_t transferSize() const { return transferSize_; }
    void setTransferSize(std::uint64_t size) { transferSize_ = size; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::VarInt>(&G_TRANSFER_SIZE_MSG::transferSize_, "transferSize")};
    }

private:
    std::uint64_t transferSize_ = 0;
};

// 1466: from the receiver of a windowed transfer stream (on the request's
// identifier), how many of the stream's payload bytes the sender may have
// sent in all. The receiver grants as what it took reaches its disk, so a
// disk that falls behind holds back this stream and nothing else: the
// channel and every other request on it go on. Before the first grant the
// window is kStreamWindowBytes; a grant never takes back what an earlier
// one gave.
class G_TRANSFER_WINDOW_MSG : public TADeclaredMessage<G_TRANSFER_WINDOW_MSG> {
public:
    static constexpr std::int16_t kType = 1466;
    // What the receiver may hold of one stream beyond what it has written:
    // above what one round trip carries on the fastest link a connection
    // sizes its own window for, so the window never binds while the disk
    // keeps up; and what a stalled disk costs in memory per stream.
    static constexpr std::uint64_t kStreamWindowBytes = 16 * 1024 * 1024;

    std::uint64_t windowEnd() const { return windowEnd_; }
    void setWindowEnd(std::uint64_t end) { windowEnd_ = end; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::VarInt>(&G_TRANSFER_WINDOW_MSG::windowEnd_, "windowEnd")};
    }

private:
    std::uint64_t windowEnd_ = 0;
};

// 1480: during an upload, the top-level folders that already exist at the
// destination; answered with CS_GUI_CALLOUT_EVENT_MSG.
class SC_COLLIDING_FOLDERS_PROMPT_MSG : public TADeclaredMessage<SC_COLLIDING_FOLDERS_PROMPT_MSG> {
public:
    static constexpr std::int16_t kType = 1480;
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }

    static constexpr auto fields() {
        return std::tuple{field<TAField::PathList>(&SC_COLLIDING_FOLDERS_PROMPT_MSG::paths_, "paths")};
    }

private:
    std::vector<std::string> paths_;
};

// 5100: the user's answer to a prompt of type 1480 or 5110.
class CS_GUI_CALLOUT_EVENT_MSG : public TADeclaredMessage<CS_GUI_CALLOUT_EVENT_MSG> {
public:
    static constexpr std::int16_t kType = 5100;
    enum EventCode : std::int32_t {
        kMergeTransfer = 1,           // resume into the existing folders
        kSkipConflicts = 2,
        kTrashConflicts = 3,          // move the conflicting remote items to the Trash
        kCreateNewUploadDirectory = 4,
    };

    std::int32_t eventCode() const { return eventCode_; }
    void setEventCode(std::int32_t code) { eventCode_ = code; }

    // The decode refuses code 0, which no answer has.
    static constexpr auto fields() {
        return std::tuple{field<TAField::NonZero<TAField::SInt32>>(&CS_GUI_CALLOUT_EVENT_MSG::eventCode_, "eventCode")};
    }

private:
    std::int32_t eventCode_ = 0;
};
