// The requests with which the application browses and changes the remote
// file system, and the agent's replies that carry no file item. Paths are
// client paths (TAServerFileManager maps them). The messages that carry a
// TAFileItem record are in TAFileItemMessages.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/TAMessageFields.h"

namespace TAField {

// A new name for one item: a 1-byte-length string that must be a single
// item name (not empty, ".", "..", nor holding "/" or NUL), which would move
// the item elsewhere instead of renaming it.
struct ItemName : Text {
    static std::string read(TADataCursor& c);
    static void write(Bytes& out, const std::string& v) { TADataWriter::appendTASmallString(out, v); }
};

// Custom icons by reference: a 4-byte count, then each reference and its
// PNG data (2-byte length). Each reference once.
struct IconDictionary {
    using Value = std::map<std::uint32_t, Bytes>;
    static Value read(TADataCursor& c);
    static void write(Bytes& out, const Value& icons);
    static std::string describe(const Value& icons) { return qsFormat("%u icons", icons.size()); }
};

}  // namespace TAField

// 1200: list one remote folder; the reply is the listing stream 1210.
class CS_REQUEST_DIRECTORY_LISTING_MSG : public TADeclaredMessage<CS_REQUEST_DIRECTORY_LISTING_MSG> {
public:
    static constexpr std::int16_t kType = 1200;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The item fields the listing is to carry (TAFileItemField bits).
    std::uint32_t options() const { return options_; }
    void setOptions(std::uint32_t options) { options_ = options; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_REQUEST_DIRECTORY_LISTING_MSG::path_, "path"),
                          field<TAField::UInt32>(&CS_REQUEST_DIRECTORY_LISTING_MSG::options_, "options")};
    }

private:
    std::string path_;
    std::uint32_t options_ = 0;
};

// 1220: custom icons by the references that listed items carry.
class CS_REQUEST_ICON_LIST_MSG : public TADeclaredMessage<CS_REQUEST_ICON_LIST_MSG> {
public:
    static constexpr std::int16_t kType = 1220;
    std::int32_t size() const { return size_; }
    void setSize(std::int32_t size) { size_ = size; }
    const std::vector<std::uint32_t>& remoteIconRefs() const { return remoteIconRefs_; }
    void setRemoteIconRefs(std::vector<std::uint32_t> refs) { remoteIconRefs_ = std::move(refs); }

    static constexpr auto fields() {
        return std::tuple{field<TAField::SInt32>(&CS_REQUEST_ICON_LIST_MSG::size_, "size"),
                          field<TAField::List<TAField::UInt32, TAField::UInt32>>(&CS_REQUEST_ICON_LIST_MSG::remoteIconRefs_,
                                                                                  "remoteIconRefs")};
    }

private:
    std::int32_t size_ = 0;
    std::vector<std::uint32_t> remoteIconRefs_;
};

// 1221: the icons asked for, PNG data by reference.
class SC_ICON_LIST_MSG : public TADeclaredMessage<SC_ICON_LIST_MSG> {
public:
    static constexpr std::int16_t kType = 1221;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;
    std::uint32_t size() const { return size_; }
    void setSize(std::uint32_t size) { size_ = size; }
    const std::map<std::uint32_t, Bytes>& iconDictionary() const { return iconDictionary_; }
    void setIconDictionary(std::map<std::uint32_t, Bytes> icons) { iconDictionary_ = std::move(icons); }

    // Encoding raises TAInternalInconsistencyException for an icon over 65535 bytes.
    static constexpr auto fields() {
        return std::tuple{field<TAField::UInt32>(&SC_ICON_LIST_MSG::size_, "size"),
                          field<TAField::IconDictionary>(&SC_ICON_LIST_MSG::iconDictionary_, "iconDictionary")};
    }

private:
    std::uint32_t size_ = 0;
    std::map<std::uint32_t, Bytes> iconDictionary_;
};

// 1285: a folder's transfer size. Decoded only; nothing sends it.
class SC_FOLDER_TRANSFER_SIZE_MSG : public TADeclaredMessage<SC_FOLDER_TRANSFER_SIZE_MSG> {
public:
    static constexpr std::int16_t kType = 1285;
    std::uint64_t folderSize() const { return folderSize_; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::VarInt>(&SC_FOLDER_TRANSFER_SIZE_MSG::folderSize_, "folderSize")};
    }

private:
    std::uint64_t folderSize_ = 0;
};

// 1346: rename one item.
class CS_RENAME_MSG : public TADeclaredMessage<CS_RENAME_MSG> {
public:
    static constexpr std::int16_t kType = 1346;
    const std::string& originalPath() const { return originalPath_; }
    void setOriginalPath(std::string path) { originalPath_ = std::move(path); }
    const std::string& newName() const { return newName_; }
    void setNewName(std::string name) { newName_ = std::move(name); }

    // Decodes only under its own type.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::string description() const override;

    // Encoding raises TAInternalInconsistencyException for a name over 255 bytes.
    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_RENAME_MSG::originalPath_, "originalPath"),
                          field<TAField::ItemName>(&CS_RENAME_MSG::newName_, "newName")};
    }

private:
    std::string originalPath_;
    std::string newName_;
};

// 1360: move items to the Trash of their volumes.
class CS_DELETE_FILE_MSG : public TADeclaredMessage<CS_DELETE_FILE_MSG> {
public:
    static constexpr std::int16_t kType = 1360;
    const std::optional<std::vector<std::string>>& paths() const { return paths_; }
    void setPaths(std::optional<std::vector<std::string>> paths) { paths_ = std::move(paths); }
    bool kickTransfers() const { return kickTransfers_; }
    void setKickTransfers(bool kick) { kickTransfers_ = kick; }

    // No payload without paths or with more than a path list can count.
    static constexpr auto fields() {
        return std::tuple{field<TAField::PathList>(&CS_DELETE_FILE_MSG::paths_, "paths"),
                          field<TAField::Flag>(&CS_DELETE_FILE_MSG::kickTransfers_, "kickTransfers")};
    }

private:
    std::optional<std::vector<std::string>> paths_;
    bool kickTransfers_ = false;
};

// 1361: move items into a folder.
class CS_MOVE_FILE_MSG : public TADeclaredMessage<CS_MOVE_FILE_MSG> {
public:
    static constexpr std::int16_t kType = 1361;
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::string& destinationDir() const { return destinationDir_; }
    void setDestinationDir(std::string dir) { destinationDir_ = std::move(dir); }
    bool kickTransfers() const { return kickTransfers_; }
    void setKickTransfers(bool kick) { kickTransfers_ = kick; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::PathList>(&CS_MOVE_FILE_MSG::paths_, "paths"),
                          field<TAField::Path>(&CS_MOVE_FILE_MSG::destinationDir_, "destinationDir"),
                          field<TAField::Flag>(&CS_MOVE_FILE_MSG::kickTransfers_, "kickTransfers")};
    }

private:
    std::vector<std::string> paths_;
    std::string destinationDir_;
    bool kickTransfers_ = false;
};

// 1362: copy items into a folder. Base of CS_START_UPLOAD_MSG.
class CS_COPY_FILE_MSG : public TADeclaredMessage<CS_COPY_FILE_MSG> {
public:
    static constexpr std::int16_t kType = 1362;
    CS_COPY_FILE_MSG() = default;
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::string& destinationDir() const { return destinationDir_; }
    void setDestinationDir(std::string dir) { destinationDir_ = std::move(dir); }

    // No payload with more paths than a path list can count.
    static constexpr auto fields() {
        return std::tuple{field<TAField::PathList>(&CS_COPY_FILE_MSG::paths_, "paths"),
                          field<TAField::Path>(&CS_COPY_FILE_MSG::destinationDir_, "destinationDir")};
    }

protected:
    explicit CS_COPY_FILE_MSG(std::int16_t type) : TADeclaredMessage(type) {}

private:
    std::vector<std::string> paths_;
    std::string destinationDir_;
};

// 1380: the file item record of one remote item; the reply is SC_FILE_INFO_MSG.
class CS_GET_FILE_INFO_MSG : public TADeclaredMessage<CS_GET_FILE_INFO_MSG> {
public:
    static constexpr std::int16_t kType = 1380;
    CS_GET_FILE_INFO_MSG() = default;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The item fields wanted (TAFileItemField bits).
    std::uint32_t options() const { return options_; }
    void setOptions(std::uint32_t options) { options_ = options; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_GET_FILE_INFO_MSG::path_, "path"),
                          field<TAField::UInt32>(&CS_GET_FILE_INFO_MSG::options_, "options")};
    }

protected:
    explicit CS_GET_FILE_INFO_MSG(std::int16_t type) : TADeclaredMessage(type) {}

private:
    std::string path_;
    std::uint32_t options_ = 0;
};

// 1385: the same for an item still being transferred (a partial file).
class CS_GET_IN_PROGRESS_FILE_INFO_MSG : public CS_GET_FILE_INFO_MSG {
public:
    static constexpr std::int16_t kType = 1385;
    CS_GET_IN_PROGRESS_FILE_INFO_MSG() : CS_GET_FILE_INFO_MSG(kType) {}
};

// 1382: an item the application may be showing has gone (unsolicited).
class SC_ADVISORY_FILE_REMOVED_MSG : public TADeclaredMessage<SC_ADVISORY_FILE_REMOVED_MSG> {
public:
    static constexpr std::int16_t kType = 1382;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    std::string description() const override;

    static constexpr auto fields() {
        return std::tuple{field<TAField::UnboundedPath>(&SC_ADVISORY_FILE_REMOVED_MSG::path_, "path")};
    }

private:
    std::string path_;
};

// 1386: the total size of a remote folder; the reply is 1387.
class CS_DIR_SIZE_REQUEST_MSG : public TADeclaredMessage<CS_DIR_SIZE_REQUEST_MSG> {
public:
    static constexpr std::int16_t kType = 1386;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_DIR_SIZE_REQUEST_MSG::path_, "path")};
    }

private:
    std::string path_;
};

// 1387: a folder's total size.
class SC_DIR_SIZE_RESPONSE_MSG : public TADeclaredMessage<SC_DIR_SIZE_RESPONSE_MSG> {
public:
    static constexpr std::int16_t kType = 1387;
    std::uint64_t size() const { return size_; }
    void setSize(std::uint64_t size) { size_ = size; }

    static constexpr auto fields() {
        return std::tuple{field<TAField::VarInt>(&SC_DIR_SIZE_RESPONSE_MSG::size_, "size")};
    }

private:
    std::uint64_t size_ = 0;
};

// 1400: create a folder at the full path given.
class CS_NEW_FOLDER_MSG : public TADeclaredMessage<CS_NEW_FOLDER_MSG> {
public:
    static constexpr std::int16_t kType = 1400;
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&CS_NEW_FOLDER_MSG::path_, "path")};
    }

private:
    std::string path_;
};
