// Taking paths apart and putting them together as text, for the file layer
// and the foundation above it. Trailing slashes are ignored ("/a/b/" is
// "b" in "/a"); nothing here touches the disk.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamo::files {

// The folder holding `path`: "/" for an item at the root (and for "/"
// itself), "." for a bare name, as dirname(1) answers. The one way the
// program takes a path's parent; the slashes between the two go with the name.
inline std::string parentOf(const std::string& whole) {
    std::string_view path = whole;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// The last component of `path` (the whole of a bare name; "" for "/"). The
// one way the program takes a path's last component.
inline std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `name` inside `folder`, with one slash between them.
inline std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "<folder>/.<name><suffix>" beside the item at `path`: the hidden name our
// work in progress on that item takes, found again from the item's name
// alone, so what a stopped writer left can be cleared by the next one. A
// name too long for that takes a fixed hash of itself (FNV-1a) instead.
inline std::string companionPath(const std::string& path, std::string_view suffix) {
    constexpr std::size_t kMaxName = 255;
    const std::string_view name = lastComponent(path);
    std::string companion = "." + std::string(name) + std::string(suffix);
    if (companion.size() > kMaxName) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        static constexpr char kHex[] = "0123456789abcdef";
        companion = ".";
        for (int shift = 60; shift >= 0; shift -= 4) companion += kHex[(hash >> shift) & 0xf];
        companion += suffix;
    }
    return path.find('/') == std::string::npos ? companion : joinPath(parentOf(path), companion);
}

// ASCII comparison without regard to case, as the file names' rules want it.
inline bool lowerEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A big-endian 32-bit number, as the sidecar and Finder information store it.
inline std::uint32_t readBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace tamo::files
