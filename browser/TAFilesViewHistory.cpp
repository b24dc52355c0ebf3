/*
 * Keeps the visited paths and a position among them, -1 before the first; a lookup outside the
 * list gives no value, so asking for a neighbour needs no bounds check.
 */
#include "browser/TAFilesViewHistory.h"

void TAFilesViewHistory::viewedPath(const std::string& path) {
    if (nextPath() == path) {
        ++index_;
        return;
    }
    if (currentPath() == path) return;
    // With A, B, C and the position at A, viewing B just steps to it and keeps C, while viewing D
    // leaves A, D.
    paths_.resize(std::size_t(index_ + 1));
    paths_.push_back(path);
    ++index_;
}

std::optional<std::string> TAFilesViewHistory::pathAtIndex(std::int32_t index) const {
    if (index < 0 || std::size_t(index) >= paths_.size()) return std::nullopt;
    return paths_[std::size_t(index)];
}

std::vector<std::string> TAFilesViewHistory::backPaths() const {
    std::vector<std::string> out;
    for (std::int32_t i = index_ - 1; i >= 0; --i) out.push_back(paths_[std::size_t(i)]);
    return out;
}

std::vector<std::string> TAFilesViewHistory::forwardPaths() const {
    std::vector<std::string> out;
    for (std::int32_t i = index_ + 1; i >= 0 && std::size_t(i) < paths_.size(); ++i) out.push_back(paths_[std::size_t(i)]);
    return out;
}

std::shared_ptr<TAFilesViewHistory::Properties> TAFilesViewHistory::propertiesForPath(
    const std::optional<std::string>& path) {
    if (!path) return nullptr;
    auto& slot = pathProperties_[*path];
    if (!slot) slot = std::make_shared<Properties>();
    return slot;
}
