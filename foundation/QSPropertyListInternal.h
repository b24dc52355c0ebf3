// Pieces shared by the binary and XML property-list codecs. Not for use
// outside them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/PlistValue.h"

namespace qs::plist {

// Deeper nesting than this is taken as damage (and keeps recursion safe).
constexpr int kMaxNestingDepth = 512;

// Both raise ParseError for damaged input.
struct ParseError {
    std::string reason;
};
PlistValue readBinary(std::span<const std::uint8_t> data);
PlistValue readXML(std::span<const std::uint8_t> data);

// UTF-8 → UTF-16 code units; empty when the text is not valid UTF-8.
std::optional<std::u16string> utf16FromUTF8(std::string_view s);
// UTF-16 code units → UTF-8; empty for an unpaired surrogate.
std::optional<std::string> utf8FromUTF16(std::u16string_view s);

}  // namespace qs::plist
