// Byte buffers and four-character codes, the two value shapes every binary
// format of Tamo is built from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// 'TApf' as the big-endian 32-bit value the Mac uses for type and creator codes.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline Bytes bytesFromString(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string stringFromBytes(const Bytes& b) { return std::string(b.begin(), b.end()); }
