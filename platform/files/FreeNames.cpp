/*
 * Builds numbered variants of a file name within a byte limit: the name is split at its last dot,
 * only the base is shortened, and number and extension stay whole. The disk is not consulted, so a
 * candidate may be taken.
 */
#include "platform/files/FreeNames.h"

namespace tamo::files {

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

void splitExtension(std::string_view name, std::string& base, std::string& extension) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        base = std::string(name);
        extension.clear();
        return;
    }
    base = std::string(name.substr(0, dot));
    extension = std::string(name.substr(dot + 1));
}

std::string truncateUTF8(std::string_view s, std::size_t maxBytes, bool ellipsis) {
    if (s.size() <= maxBytes) return std::string(s);
    // s is longer than maxBytes here, so s[keep], the first byte dropped, exists; stepping back
    // while it continues a character avoids cutting one in half.
    std::size_t keep = ellipsis ? (maxBytes >= kEllipsis.size() ? maxBytes - kEllipsis.size() : 0) : maxBytes;
    while (keep > 0 && isContinuationByte(static_cast<unsigned char>(s[keep]))) --keep;
    std::string out(s.substr(0, keep));
    if (ellipsis && maxBytes >= kEllipsis.size()) out += kEllipsis;
    return out;
}

std::string freeNameCandidate(std::string_view fileName, int n, std::size_t maxBytes) {
    std::string base, extension;
    splitExtension(fileName, base, extension);
    const std::string suffix = " " + std::to_string(n);
    const std::size_t extensionBytes = extension.empty() ? 0 : extension.size() + 1;
    // Also keeps the unsigned subtraction below from wrapping: "a.txt" with 2 needs 4 + 2 + 3 + 1
    // = 10 bytes.
    if (maxBytes < extensionBytes + suffix.size() + kEllipsis.size() + 1) return {};
    const std::size_t budget = maxBytes - extensionBytes - suffix.size();
    std::string name = truncateUTF8(base, budget, true) + suffix;
    if (!extension.empty()) name += "." + extension;
    return name;
}

}  // namespace tamo::files
