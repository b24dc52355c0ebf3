/*
 * Turns an icon key into a text identifier and gives each new identifier the next number. Two
 * maps, one for each direction, and a queue in order of creation are changed together under lock_.
 */
#include "TamoTool/TAIconHandleTable.h"

#include <charconv>

// Node type 1, zero type and creator and extension txt give "kind:1:0:0:txt". The extension comes
// last, so a colon in it cannot be mistaken for a separator.
std::string TAIconHandleKey::identifier() const {
    if (!customIconPath.empty()) return "path:" + customIconPath;
    // Made for every entry a listing sends: written digit by digit, not
    // through a format, which cost more than the rest of the lookup.
    std::string id = "kind:";
    id.reserve(id.size() + 3 * 11 + extension.size());
    const auto appendNumber = [&id](std::uint32_t value) {
        char digits[10];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        id.append(digits, end);
        id += ':';
    };
    appendNumber(nodeType);
    appendNumber(macType);
    appendNumber(macCreator);
    id += extension;
    return id;
}

TAIconHandleTable& TAIconHandleTable::shared() {
    static auto* table = new TAIconHandleTable;
    return *table;
}

std::uint32_t TAIconHandleTable::handleForKey(const TAIconHandleKey& key) {
    const auto id = key.identifier();
    std::lock_guard l(lock_);
    if (auto it = handleById_.find(id); it != handleById_.end()) return it->second;
    // A repeated request does not renew a handle: with a capacity of 2, a third icon drops the
    // first, however recently it was asked for.
    if (order_.size() >= capacity_) {
        const auto oldest = order_.front();
        order_.pop_front();
        if (auto it = keyByHandle_.find(oldest); it != keyByHandle_.end()) {
            // Uses the stored key, so it must come before that key is erased.
            handleById_.erase(it->second.identifier());
            keyByHandle_.erase(it);
        }
    }
    const auto handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;  // after four billion handles; 0 means none
    handleById_.emplace(id, handle);
    keyByHandle_.emplace(handle, key);
    order_.push_back(handle);
    return handle;
}

// Gives a copy, which stays valid after the lock is released and the entry is dropped.
std::optional<TAIconHandleKey> TAIconHandleTable::keyForHandle(std::uint32_t handle) const {
    std::lock_guard l(lock_);
    auto it = keyByHandle_.find(handle);
    if (it == keyByHandle_.end()) return std::nullopt;
    return it->second;
}

std::size_t TAIconHandleTable::size() const {
    std::lock_guard l(lock_);
    return order_.size();
}
