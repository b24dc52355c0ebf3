// The file-operation messages that carry a TAFileItem record: the agent's
// file information reply and added-file advisory, and the application's
// set-information requests.
#pragma once

#include <memory>
#include <string>

#include "protocol/TAFileItem.h"
#include "protocol/TAMessageFields.h"

namespace TAField {

// A TAFileItem record with all its present fields, read with the record's
// cursor reader; a record that does not decode fails the decode. An item
// without a record is not sent.
struct FileItemRecord {
    using Value = std::shared_ptr<TAFileItem>;
    static Value read(TADataCursor& c);
    [[nodiscard]] static bool write(Bytes& out, const Value& item);
    static std::string describe(const Value& item) { return item ? item->description() : "(null)"; }
};

// The same, but a record that does not decode leaves the item absent.
struct OptionalFileItemRecord : FileItemRecord {
    static Value read(TADataCursor& c) { return TAFileItem::fromCursor(c); }
};

}  // namespace TAField

// 1381: the file information of one item. On the wire it is a stream whose
// chunks each carry one whole record; this class decodes the gathered
// payload's first record. The agent sends the records itself (no encoder).
// Not a declared field: the record is read from the whole payload, whose
// second record (when the stream carried two) is no field of the message.
class SC_FILE_INFO_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1381;
    SC_FILE_INFO_MSG() : TAMessage(kType) {}
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }
    // Decodes only under its own type.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::shared_ptr<TAFileItem> fileItem_;
};

// 1383: an item has appeared or changed (unsolicited).
class SC_ADVISORY_FILE_ADDED_MSG : public TADeclaredMessage<SC_ADVISORY_FILE_ADDED_MSG> {
public:
    static constexpr std::int16_t kType = 1383;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }

    std::string description() const override;

    static constexpr auto fields() {
        return std::tuple{field<TAField::UnboundedPath>(&SC_ADVISORY_FILE_ADDED_MSG::path_, "path"),
                          field<TAField::FileItemRecord>(&SC_ADVISORY_FILE_ADDED_MSG::fileItem_, "fileItem")};
    }

private:
    std::string path_;
    std::shared_ptr<TAFileItem> fileItem_;
};

// 1390: change an item's metadata to the fields present in the record.
class CS_SET_FILE_INFO_MSG : public TADeclaredMessage<CS_SET_FILE_INFO_MSG> {
public:
    static constexpr std::int16_t kType = 1390;
    CS_SET_FILE_INFO_MSG() = default;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // Absent when the received record did not decode.
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    void setFileItem(std::shared_ptr<TAFileItem> item) { fileItem_ = std::move(item); }

    // The decode succeeds when the path decodes; a bad record leaves the item absent.
    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_SET_FILE_INFO_MSG::path_, "path"),
                          field<TAField::OptionalFileItemRecord>(&CS_SET_FILE_INFO_MSG::fileItem_, "fileItem")};
    }

protected:
    explicit CS_SET_FILE_INFO_MSG(std::int16_t type) : TADeclaredMessage(type) {}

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
