/*
 * Converts strings between UTF-8 and UTF-16 and chooses the reader for incoming property-list
 * data. Six matching magic bytes select the binary reader; anything else, including shorter data,
 * goes to the XML reader. A ParseError or running out of memory becomes an empty result with an
 * optional reason.
 */
#include "foundation/QSPropertyListSerialization.h"

#include <cstring>

#include "foundation/QSDataCursor.h"
#include "foundation/QSPropertyListInternal.h"
#include "foundation/QSUTF8.h"

namespace qs::plist {

std::optional<std::u16string> utf16FromUTF8(std::string_view s) {
    if (!isValidUTF8(s)) return std::nullopt;
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = nextCodePoint(s, i);
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten,
            // 0x200, give 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::optional<std::string> utf8FromUTF16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one right after it; the pair makes one code point,
            // hence the extra step of the index.
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
            u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

}  // namespace qs::plist

std::optional<PlistValue> readPropertyList(std::span<const std::uint8_t> data, std::string* error) {
    static constexpr char kBinaryMagic[] = "bplist";
    try {
        if (data.size() >= 6 && std::memcmp(data.data(), kBinaryMagic, 6) == 0) return qs::plist::readBinary(data);
        return qs::plist::readXML(data);
    } catch (const qs::plist::ParseError& e) {
        if (error) *error = e.reason;
    } catch (const std::bad_alloc&) {
        if (error) *error = "property list too large";
    }
    return std::nullopt;
}
