/*
 * Finds the resources folder near the executable and looks up agent archives and checksums in it.
 * archiveNameForSystem builds a base name from the remote's answers, and pathForResource joins it
 * with folder and type. Nothing is cached, so each lookup asks the file system again. A folder
 * that was not found is held as an empty string, and lookups then answer nothing.
 */
#include "session/TAAgentArchives.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The executable's own folder and up to this many above it are searched.
constexpr int kFoldersAbove = 2;
// An MD5 digest in hexadecimal.
constexpr std::size_t kDigestLength = 32;

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSafeNamePart(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    // Unsigned, because isalnum is undefined for negative char values. "x86_64" passes, while
    // "a/b" fails at the slash, which would lead into another folder.
    for (unsigned char c : part)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<std::string> TAAgentArchives::applicationResourcesFolder() {
    std::error_code ec;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return std::nullopt;
    // For /opt/app/bin/tool this tries Resources in /opt/app/bin, /opt/app and /opt, nearest
    // first.
    for (int up = 0; up <= kFoldersAbove && !dir.empty(); ++up) {
        const auto candidate = (dir / kResourcesFolderName).string();
        if (isFolder(candidate)) return candidate;
        // The root is its own parent, so going on would only test it again.
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

TAAgentArchives TAAgentArchives::applicationArchives() {
    return TAAgentArchives(applicationResourcesFolder().value_or(std::string()));
}

std::optional<std::string> TAAgentArchives::pathForResource(std::string_view name, std::string_view type) const {
    if (folder_.empty()) return std::nullopt;
    std::string path = folder_ + "/" + std::string(name) + "." + std::string(type);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::optional<std::string> TAAgentArchives::archiveNameForSystem(std::string_view system, std::string_view machine) {
    if (!isSafeNamePart(system) || !isSafeNamePart(machine)) return std::nullopt;
    return std::string(kArchivePrefix) + std::string(system) + "-" + std::string(machine);
}

std::optional<std::string> TAAgentArchives::checksumForArchive(std::string_view name) const {
    auto path = pathForResource(name, kChecksumType);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // A digest with its newline has 33 characters and is trimmed to 32; a leading blank is not
    // trimmed and fails here, as does an unreadable file's empty text.
    if (text.size() != kDigestLength) return std::nullopt;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return std::nullopt;
    return text;
}
