/*
 * Decides which paths may pass between the two sides and hands them on unchanged: here a client
 * path and a local path are the same text. The remote direction demands more than the local one,
 * since a relative path or a ".." component is turned away only there. The list forms keep one
 * entry per input, so a refused path leaves an empty entry at its index and does not shorten the
 * result.
 */
#include "tasks/TAPathTranslator.h"

#include <algorithm>

#include "platform/files/CheckedPath.h"

namespace {

// Absolute, no NUL and no ".." component: the one form the identity accepts
// from a peer.
bool isPlainAbsolutePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || !tamo::files::CheckedPath::acceptable(path)) return false;
    std::size_t start = 1;
    // The bound is inclusive so that the empty component after a trailing slash is seen too.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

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

bool TAPathTranslator::isCleanAbsolutePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    // The root has no components; the loop would see one empty name and refuse it.
    if (path == "/") return true;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}
