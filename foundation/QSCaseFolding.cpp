/*
 * Folds letter case one code point at a time, so that texts differing only in case become equal or
 * compare as equal. Both string functions decode through nextComparable and map through
 * qs_foldCase, which searches a sorted table of runs. Malformed UTF-8 is tolerated: the folded
 * string keeps such bytes unchanged, and the comparison gives them places after all real
 * characters. No state is shared between calls.
 */
#include "foundation/QSCaseFolding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "foundation/QSUTF8.h"

namespace {

// Runs of code points that fold by the same offset: `count` code points from
// `first`, `stride` apart (1 for a block of capitals, 2 where capitals and
// small letters alternate). Made from Unicode 14's simple case folding
// (statuses C and S); sorted by `first`, runs do not overlap.
struct FoldRun {
    char32_t first;
    std::int32_t count;
    // Signed, since some letters fold downwards: U+0178 with -121 becomes U+00FF.
    std::int32_t delta;
    std::int32_t stride;
};

// The lookup is a binary search, so a new run must go in its place by `first`. The run {0x0100,
// 24, 1, 2} covers the even code points from U+0100 to U+012E and sends each to the odd one after
// it.
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 26, 32, 1}, {0x00B5, 1, 775, 1}, {0x00C0, 23, 32, 1}, {0x00D8, 7, 32, 1}, {0x0100, 24, 1, 2},
    {0x0132, 3, 1, 2}, {0x0139, 8, 1, 2}, {0x014A, 23, 1, 2}, {0x0178, 1, -121, 1}, {0x0179, 3, 1, 2},
    {0x017F, 1, -268, 1}, {0x0181, 1, 210, 1}, {0x0182, 2, 1, 2}, {0x0186, 1, 206, 1}, {0x0187, 1, 1, 1},
    {0x0189, 2, 205, 1}, {0x018B, 1, 1, 1}, {0x018E, 1, 79, 1}, {0x018F, 1, 202, 1}, {0x0190, 1, 203, 1},
    {0x0191, 1, 1, 1}, {0x0193, 1, 205, 1}, {0x0194, 1, 207, 1}, {0x0196, 1, 211, 1}, {0x0197, 1, 209, 1},
    {0x0198, 1, 1, 1}, {0x019C, 1, 211, 1}, {0x019D, 1, 213, 1}, {0x019F, 1, 214, 1}, {0x01A0, 3, 1, 2},
    {0x01A6, 1, 218, 1}, {0x01A7, 1, 1, 1}, {0x01A9, 1, 218, 1}, {0x01AC, 1, 1, 1}, {0x01AE, 1, 218, 1},
    {0x01AF, 1, 1, 1}, {0x01B1, 2, 217, 1}, {0x01B3, 2, 1, 2}, {0x01B7, 1, 219, 1}, {0x01B8, 1, 1, 1},
    {0x01BC, 1, 1, 1}, {0x01C4, 1, 2, 1}, {0x01C5, 1, 1, 1}, {0x01C7, 1, 2, 1}, {0x01C8, 1, 1, 1},
    {0x01CA, 1, 2, 1}, {0x01CB, 9, 1, 2}, {0x01DE, 9, 1, 2}, {0x01F1, 1, 2, 1}, {0x01F2, 2, 1, 2},
    {0x01F6, 1, -97, 1}, {0x01F7, 1, -56, 1}, {0x01F8, 20, 1, 2}, {0x0220, 1, -130, 1}, {0x0222, 9, 1, 2},
    {0x023A, 1, 10795, 1}, {0x023B, 1, 1, 1}, {0x023D, 1, -163, 1}, {0x023E, 1, 10792, 1}, {0x0241, 1, 1, 1},
    {0x0243, 1, -195, 1}, {0x0244, 1, 69, 1}, {0x0245, 1, 71, 1}, {0x0246, 5, 1, 2}, {0x0345, 1, 116, 1},
    {0x0370, 2, 1, 2}, {0x0376, 1, 1, 1}, {0x037F, 1, 116, 1}, {0x0386, 1, 38, 1}, {0x0388, 3, 37, 1},
    {0x038C, 1, 64, 1}, {0x038E, 2, 63, 1}, {0x0391, 17, 32, 1}, {0x03A3, 9, 32, 1}, {0x03C2, 1, 1, 1},
    {0x03CF, 1, 8, 1}, {0x03D0, 1, -30, 1}, {0x03D1, 1, -25, 1}, {0x03D5, 1, -15, 1}, {0x03D6, 1, -22, 1},
    {0x03D8, 12, 1, 2}, {0x03F0, 1, -54, 1}, {0x03F1, 1, -48, 1}, {0x03F4, 1, -60, 1}, {0x03F5, 1, -64, 1},
    {0x03F7, 1, 1, 1}, {0x03F9, 1, -7, 1}, {0x03FA, 1, 1, 1}, {0x03FD, 3, -130, 1}, {0x0400, 16, 80, 1},
    {0x0410, 32, 32, 1}, {0x0460, 17, 1, 2}, {0x048A, 27, 1, 2}, {0x04C0, 1, 15, 1}, {0x04C1, 7, 1, 2},
    {0x04D0, 48, 1, 2}, {0x0531, 38, 48, 1}, {0x10A0, 38, 7264, 1}, {0x10C7, 1, 7264, 1}, {0x10CD, 1, 7264, 1},
    {0x13F8, 6, -8, 1}, {0x1C80, 1, -6222, 1}, {0x1C81, 1, -6221, 1}, {0x1C82, 1, -6212, 1}, {0x1C83, 2, -6210, 1},
    {0x1C85, 1, -6211, 1}, {0x1C86, 1, -6204, 1}, {0x1C87, 1, -6180, 1}, {0x1C88, 1, 35267, 1},
    {0x1C90, 43, -3008, 1}, {0x1CBD, 3, -3008, 1}, {0x1E00, 75, 1, 2}, {0x1E9B, 1, -58, 1}, {0x1E9E, 1, -7615, 1},
    {0x1EA0, 48, 1, 2}, {0x1F08, 8, -8, 1}, {0x1F18, 6, -8, 1}, {0x1F28, 8, -8, 1}, {0x1F38, 8, -8, 1},
    {0x1F48, 6, -8, 1}, {0x1F59, 4, -8, 2}, {0x1F68, 8, -8, 1}, {0x1F88, 8, -8, 1}, {0x1F98, 8, -8, 1},
    {0x1FA8, 8, -8, 1}, {0x1FB8, 2, -8, 1}, {0x1FBA, 2, -74, 1}, {0x1FBC, 1, -9, 1}, {0x1FBE, 1, -7173, 1},
    {0x1FC8, 4, -86, 1}, {0x1FCC, 1, -9, 1}, {0x1FD8, 2, -8, 1}, {0x1FDA, 2, -100, 1}, {0x1FE8, 2, -8, 1},
    {0x1FEA, 2, -112, 1}, {0x1FEC, 1, -7, 1}, {0x1FF8, 2, -128, 1}, {0x1FFA, 2, -126, 1}, {0x1FFC, 1, -9, 1},
    {0x2126, 1, -7517, 1}, {0x212A, 1, -8383, 1}, {0x212B, 1, -8262, 1}, {0x2132, 1, 28, 1}, {0x2160, 16, 16, 1},
    {0x2183, 1, 1, 1}, {0x24B6, 26, 26, 1}, {0x2C00, 48, 48, 1}, {0x2C60, 1, 1, 1}, {0x2C62, 1, -10743, 1},
    {0x2C63, 1, -3814, 1}, {0x2C64, 1, -10727, 1}, {0x2C67, 3, 1, 2}, {0x2C6D, 1, -10780, 1},
    {0x2C6E, 1, -10749, 1}, {0x2C6F, 1, -10783, 1}, {0x2C70, 1, -10782, 1}, {0x2C72, 1, 1, 1}, {0x2C75, 1, 1, 1},
    {0x2C7E, 2, -10815, 1}, {0x2C80, 50, 1, 2}, {0x2CEB, 2, 1, 2}, {0x2CF2, 1, 1, 1}, {0xA640, 23, 1, 2},
    {0xA680, 14, 1, 2}, {0xA722, 7, 1, 2}, {0xA732, 31, 1, 2}, {0xA779, 2, 1, 2}, {0xA77D, 1, -35332, 1},
    {0xA77E, 5, 1, 2}, {0xA78B, 1, 1, 1}, {0xA78D, 1, -42280, 1}, {0xA790, 2, 1, 2}, {0xA796, 10, 1, 2},
    {0xA7AA, 1, -42308, 1}, {0xA7AB, 1, -42319, 1}, {0xA7AC, 1, -42315, 1}, {0xA7AD, 1, -42305, 1},
    {0xA7AE, 1, -42308, 1}, {0xA7B0, 1, -42258, 1}, {0xA7B1, 1, -42282, 1}, {0xA7B2, 1, -42261, 1},
    {0xA7B3, 1, 928, 1}, {0xA7B4, 8, 1, 2}, {0xA7C4, 1, -48, 1}, {0xA7C5, 1, -42307, 1}, {0xA7C6, 1, -35384, 1},
    {0xA7C7, 2, 1, 2}, {0xA7D0, 1, 1, 1}, {0xA7D6, 2, 1, 2}, {0xA7F5, 1, 1, 1}, {0xAB70, 80, -38864, 1},
    {0xFF21, 26, 32, 1}, {0x10400, 40, 40, 1}, {0x104B0, 36, 40, 1}, {0x10570, 11, 39, 1}, {0x1057C, 15, 39, 1},
    {0x1058C, 7, 39, 1}, {0x10594, 2, 39, 1}, {0x10C80, 51, 64, 1}, {0x118A0, 32, 32, 1}, {0x16E40, 32, 32, 1},
    {0x1E900, 34, 34, 1},
};

// One past the last code point, U+10FFFF, so a stray byte FF becomes 0x1100FF and cannot equal a
// character.
constexpr char32_t kStrayByteBase = 0x110000;

// The code point starting at s[i] when it is well-formed UTF-8 there,
// moving i past it; otherwise the single byte, moved past, as a value above
// every code point (so stray bytes still order the same way every time).
char32_t nextComparable(std::string_view s, std::size_t& i, bool& wellFormed) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The leading bits tell the length of the sequence; 0 marks a byte that cannot start one, such
    // as a continuation byte.
    const std::size_t length = lead < 0x80 ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // The length is tested against the end of the text before the sequence is cut out and
    // validated, so a character broken off at the end counts as stray bytes.
    wellFormed = length != 0 && i + length <= s.size() && isValidUTF8(s.substr(i, length));
    if (wellFormed) return nextCodePoint(s, i);
    // Skips one byte only, so that a good character right after it is still found: in E2 41 the E2
    // is stray and the 41 is read as "A".
    ++i;
    return kStrayByteBase + lead;
}

}  // namespace

// Returns c itself when it has no folding, which includes the stray-byte values, as they lie
// beyond the last run. ASCII is settled without a search.
char32_t qs_foldCase(char32_t c) {
    if (c < 0x41) return c;
    if (c < 0x80) return (c <= 0x5A) ? c + 0x20 : c;
    // Finds the first run that starts after c. As runs do not overlap, the one before it is the
    // only run that can contain c.
    const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                        [](char32_t v, const FoldRun& run) { return v < run.first; });
    if (after == std::begin(kFoldRuns)) return c;
    const FoldRun& run = *std::prev(after);
    const auto offset = static_cast<std::int32_t>(c - run.first);
    // Rejects code points behind the run or between its steps. For the run at U+0100 the limit is
    // 24 * 2 = 48: U+0102 has offset 2 and folds to U+0103, U+0101 has offset 1 and stays, and
    // U+0130 has offset 48 and stays.
    if (offset >= run.count * run.stride || offset % run.stride != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

std::string qs_caseFoldedString(std::string_view text) {
    std::string out;
    // Only an estimate, because folding can change the encoded length: U+023A takes 2 bytes and
    // its folding U+2C65 takes 3, while U+212A shrinks from 3 bytes to the single "k".
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool wellFormed = false;
        const char32_t c = nextComparable(text, i, wellFormed);
        // A malformed byte is copied as it stands, since its comparison value is no code point
        // that could be encoded.
        if (wellFormed) appendUTF8(out, qs_foldCase(c));
        else out.append(text.substr(start, i - start));
    }
    return out;
}

// Orders by the numbers of the folded code points, not by the rules of a language. Returns -1, 0
// or 1.
int qs_compareCaseFolded(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool wa = false, wb = false;
        // The two positions advance independently, because characters that fold alike can differ
        // in byte length.
        const char32_t ca = qs_foldCase(nextComparable(a, i, wa));
        const char32_t cb = qs_foldCase(nextComparable(b, j, wb));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Everything up to here was equal, so the text with something left over sorts later: "ab"
    // comes before "ABC".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
