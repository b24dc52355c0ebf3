#include "tasks/TAPathTranslator.h"

#include <mutex>

#include "platform/files/CheckedPath.h"

namespace {

std::mutex& defaultLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TAPathTranslator>& defaultSlot() {
    static auto* slot = new std::shared_ptr<const TAPathTranslator>;
    return *slot;
}

// Absolute, no NUL and no ".." component: the one form the identity accepts
// from a peer.
bool isPlainAbsolutePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || !tamo::files::CheckedPath::acceptable(path)) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::shared_ptr<const TAPathTranslator> TAPathTranslator::defaultTranslator() {
    std::lock_guard l(defaultLock());
    auto& slot = defaultSlot();
    if (!slot) slot = std::make_shared<TAPathTranslator>();
    return slot;
}

void TAPathTranslator::setDefaultTranslator(std::shared_ptr<const TAPathTranslator> translator) {
    std::lock_guard l(defaultLock());
    defaultSlot() = std::move(translator);
}

std::optional<std::string> TAPathTranslator::translateRemotePath(std::string_view clientPath) const {
    if (!isPlainAbsolutePath(clientPath)) return std::nullopt;
    return std::string(clientPath);
}

std::optional<std::string> TAPathTranslator::translateLocalPath(std::string_view localPath) const {
    if (!tamo::files::CheckedPath::acceptable(localPath)) return std::nullopt;
    return std::string(localPath);
}

std::vector<std::optional<std::string>> TAPathTranslator::translateRemotePaths(
    const std::vector<std::string>& paths) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(translateRemotePath(p));
    return out;
}

std::vector<std::optional<std::string>> TAPathTranslator::translateLocalPaths(
    const std::vector<std::string>& paths) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(translateLocalPath(p));
    return out;
}
