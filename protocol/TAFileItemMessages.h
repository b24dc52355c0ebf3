// The file-operation messages that carry a TAFileItem record: the agent's
// file information reply and added-file advisory, and the application's
// set-information requests.
#pragma once

#include <memory>
#include <string>

#include "protocol/TAFileItem.h"
#include "protocol/TAMessage.h"

// 1381: the file information of one item. On the wire it is a stream whose
// chunks each carry one whole record; this class decodes the gathered
// payload's first record. The agent sends the records itself (no encoder).
class SC_FILE_INFO_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1381;
    SC_FILE_INFO_MSG() : TAMessage(kType) {}
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::shared_ptr<TAFileItem> fileItem_;
};

// 1383: an item has appeared or changed (unsolicited).
class SC_ADVISORY_FILE_ADDED_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1383;
    SC_ADVISORY_FILE_ADDED_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }

    // Empty when the item has no record.
    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::string description() const override;

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;
};

// 1390: change an item's metadata to the fields present in the record.
class CS_SET_FILE_INFO_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1390;
    CS_SET_FILE_INFO_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // Absent when the received record did not decode.
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }

    // The path, then the item's record with all its present fields; empty
    // when the item has no record.
    Bytes serialize() const override;
    // Succeeds when the path decodes; a bad record leaves the item absent.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

protected:
    explicit CS_SET_FILE_INFO_MSG(std::int16_t type) : TAMessage(type) {}

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;
};

// 1395: the same for a partially transferred item; nothing sends it.
class CS_SET_IN_PROGRESS_FILE_INFO_MSG : public CS_SET_FILE_INFO_MSG {
public:
    static constexpr std::int16_t kType = 1395;
    CS_SET_IN_PROGRESS_FILE_INFO_MSG() : CS_SET_FILE_INFO_MSG(kType) {}
};
