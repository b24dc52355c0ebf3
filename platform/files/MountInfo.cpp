/*
 * Turns the kernel's mount table text into a list of entries and tells pseudo file systems from
 * others by type name. Reading loads the whole text first, then parses it line by line: each line
 * is split at spaces, checked for shape, and only then are its escaped fields decoded. A malformed
 * line is left out without failing the rest, so success does not mean that every line was kept.
 */
#include "platform/files/MountInfo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tamo::files {

namespace {

// Matched whole and case-sensitively: "fuse.gvfsd-fuse" is in the set, plain "fuse" is not.
constexpr std::string_view kPseudoFileSystems[] = {
    "proc",     "sysfs",      "devtmpfs",   "devpts",     "tmpfs",    "securityfs",  "cgroup",
    "cgroup2",  "pstore",     "bpf",        "debugfs",    "tracefs",  "hugetlbfs",   "mqueue",
    "configfs", "fusectl",    "autofs",     "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",
    "ramfs",    "selinuxfs",  "fuse.gvfsd-fuse", "nfsd",
};

// The fields are views into `line`, so its text must outlive them. Runs of spaces count as one
// separator, so no field is empty.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

// The whole of `s` must be a number: "12" passes, while "12x" and "" fail.
template <typename T>
bool parseNumber(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space.
            out += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = splitFields(text.substr(start, end - start));
        // Advanced before the checks, so that a skipped line cannot stall the loop.
        start = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fixed fields, the "-" and three after it make ten; optional fields only move the "-"
        // further right.
        if (fields.size() < 10 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator != 4)
            continue;
        MountEntry e;
        const auto colon = fields[2].find(':');
        if (!parseNumber(fields[0], e.mountId) || !parseNumber(fields[1], e.parentId) ||
            colon == std::string_view::npos || !parseNumber(fields[2].substr(0, colon), e.major) ||
            !parseNumber(fields[2].substr(colon + 1), e.minor))
            continue;
        // Decoded only after splitting, since a decoded space would have cut the path in two.
        e.root = unescapeMountField(fields[3]);
        e.mountPoint = unescapeMountField(fields[4]);
        e.mountOptions = std::string(fields[5]);
        e.fsType = unescapeMountField(separator[1]);
        e.source = unescapeMountField(separator[2]);
        e.superOptions = std::string(separator[3]);
        entries.push_back(std::move(e));
    }
    return entries;
}

FilesResult readMountInfo(std::vector<MountEntry>& entries, const std::string& file) {
    // Cleared first, so a failed open leaves no old entries behind.
    entries.clear();
    errno = 0;  // the stream sets it only when the system call behind it fails
    std::ifstream in(file);
    if (!in) return FilesResult::fromErrno(errno, "Cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    entries = parseMountInfo(text.str());
    return FilesResult::success();
}

bool isPseudoFileSystem(std::string_view fsType) {
    return std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), fsType) !=
           std::end(kPseudoFileSystems);
}

}  // namespace tamo::files
