#include "TamoTool/TAIconHandleTable.h"

#include "foundation/QSFormat.h"

std::string TAIconHandleKey::identifier() const {
    if (!customIconPath.empty()) return "path:" + customIconPath;
    return qsFormat("kind:%d:%u:%u:%@", static_cast<int>(nodeType), macType, macCreator, extension);
}

TAIconHandleTable& TAIconHandleTable::shared() {
    static auto* table = new TAIconHandleTable;
    return *table;
}

std::uint32_t TAIconHandleTable::handleForKey(const TAIconHandleKey& key) {
    const auto id = key.identifier();
    std::lock_guard l(lock_);
    if (auto it = handleById_.find(id); it != handleById_.end()) return it->second;
    if (order_.size() >= capacity_) {
        const auto oldest = order_.front();
        order_.pop_front();
        if (auto it = keyByHandle_.find(oldest); it != keyByHandle_.end()) {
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
