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

#include "protocol/TAMessage.h"

// 1200: list one remote folder; the reply is the listing stream 1210.
class CS_REQUEST_DIRECTORY_LISTING_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1200;
    CS_REQUEST_DIRECTORY_LISTING_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The item fields the listing is to carry (TAFileItemField bits).
    std::uint32_t options() const { return options_; }
    void setOptions(std::uint32_t options) { options_ = options; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::string path_;
    std::uint32_t options_ = 0;
};

// 1220: custom icons by the references that listed items carry.
class CS_REQUEST_ICON_LIST_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1220;
    CS_REQUEST_ICON_LIST_MSG() : TAMessage(kType) {}
    std::int32_t size() const { return size_; }
    void setSize(std::int32_t size) { size_ = size; }
    const std::vector<std::uint32_t>& remoteIconRefs() const { return remoteIconRefs_; }
    void setRemoteIconRefs(std::vector<std::uint32_t> refs) { remoteIconRefs_ = std::move(refs); }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::int32_t size_ = 0;
    std::vector<std::uint32_t> remoteIconRefs_;
};

// 1221: the icons asked for, PNG data by reference.
class SC_ICON_LIST_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1221;
    SC_ICON_LIST_MSG() : TAMessage(kType) {}
    std::uint32_t maxMessageLength() const override { return kUnlimitedMessageLength; }
    std::uint32_t size() const { return size_; }
    void setSize(std::uint32_t size) { size_ = size; }
    const std::map<std::uint32_t, Bytes>& iconDictionary() const { return iconDictionary_; }
    void setIconDictionary(std::map<std::uint32_t, Bytes> icons) { iconDictionary_ = std::move(icons); }

    // Raises TAInternalInconsistencyException for an icon over 65535 bytes.
    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint32_t size_ = 0;
    std::map<std::uint32_t, Bytes> iconDictionary_;
};

// 1285: a folder's transfer size. Decoded only; nothing sends it.
class SC_FOLDER_TRANSFER_SIZE_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1285;
    SC_FOLDER_TRANSFER_SIZE_MSG() : TAMessage(kType) {}
    std::uint64_t folderSize() const { return folderSize_; }
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint64_t folderSize_ = 0;
};

// 1346: rename one item.
class CS_RENAME_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1346;
    CS_RENAME_MSG() : TAMessage(kType) {}
    const std::string& originalPath() const { return originalPath_; }
    void setOriginalPath(std::string path) { originalPath_ = std::move(path); }
    const std::string& newName() const { return newName_; }
    void setNewName(std::string name) { newName_ = std::move(name); }

    // Raises TAInternalInconsistencyException for a name over 255 bytes.
    Bytes serialize() const override;
    // Refuses a new name that is not one item name (empty, ".", "..", a "/"
    // or a NUL), which would move the item elsewhere instead of renaming it.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::string description() const override;

private:
    std::string originalPath_;
    std::string newName_;
};

// 1360: move items to the Trash of their volumes.
class CS_DELETE_FILE_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1360;
    CS_DELETE_FILE_MSG() : TAMessage(kType) {}
    const std::optional<std::vector<std::string>>& paths() const { return paths_; }
    void setPaths(std::optional<std::vector<std::string>> paths) { paths_ = std::move(paths); }
    bool kickTransfers() const { return kickTransfers_; }
    void setKickTransfers(bool kick) { kickTransfers_ = kick; }

    // Empty without paths or with more than a path list can count.
    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::optional<std::vector<std::string>> paths_;
    bool kickTransfers_ = false;
};

// 1361: move items into a folder.
class CS_MOVE_FILE_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1361;
    CS_MOVE_FILE_MSG() : TAMessage(kType) {}
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::string& destinationDir() const { return destinationDir_; }
    void setDestinationDir(std::string dir) { destinationDir_ = std::move(dir); }
    bool kickTransfers() const { return kickTransfers_; }
    void setKickTransfers(bool kick) { kickTransfers_ = kick; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::vector<std::string> paths_;
    std::string destinationDir_;
    bool kickTransfers_ = false;
};

// 1362: copy items into a folder. Base of CS_START_UPLOAD_MSG.
class CS_COPY_FILE_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1362;
    CS_COPY_FILE_MSG() : TAMessage(kType) {}
    const std::vector<std::string>& paths() const { return paths_; }
    void setPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
    const std::string& destinationDir() const { return destinationDir_; }
    void setDestinationDir(std::string dir) { destinationDir_ = std::move(dir); }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

protected:
    explicit CS_COPY_FILE_MSG(std::int16_t type) : TAMessage(type) {}

private:
    std::vector<std::string> paths_;
    std::string destinationDir_;
};

// 1380: the file item record of one remote item; the reply is SC_FILE_INFO_MSG.
class CS_GET_FILE_INFO_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1380;
    CS_GET_FILE_INFO_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The item fields wanted (TAFileItemField bits).
    std::uint32_t options() const { return options_; }
    void setOptions(std::uint32_t options) { options_ = options; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

protected:
    explicit CS_GET_FILE_INFO_MSG(std::int16_t type) : TAMessage(type) {}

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
class SC_ADVISORY_FILE_REMOVED_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1382;
    SC_ADVISORY_FILE_REMOVED_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;
    std::string description() const override;

private:
    std::string path_;
};

// 1386: the total size of a remote folder; the reply is 1387.
class CS_DIR_SIZE_REQUEST_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1386;
    CS_DIR_SIZE_REQUEST_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::string path_;
};

// 1387: a folder's total size.
class SC_DIR_SIZE_RESPONSE_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1387;
    SC_DIR_SIZE_RESPONSE_MSG() : TAMessage(kType) {}
    std::uint64_t size() const { return size_; }
    void setSize(std::uint64_t size) { size_ = size; }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::uint64_t size_ = 0;
};

// 1400: create a folder at the full path given.
class CS_NEW_FOLDER_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 1400;
    CS_NEW_FOLDER_MSG() : TAMessage(kType) {}
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    Bytes serialize() const override;
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::string path_;
};
