/*
 * Folds text to a case-blind form, without diacritical marks on request, and builds the
 * comparisons on that. folded walks the code points, swaps each for its mark-free base when marks
 * are to go, and passes the result to appendFolded for case. Text that fails the UTF-8 check goes
 * to asciiFolded instead, because nextCodePoint needs well-formed input.
 */
#include "foundation/QSUnicodeFolding.h"

#include <algorithm>
#include <cstdint>

#include "foundation/QSUTF8.h"

namespace {

// The folded form is a string because full folding can lengthen text: "ß" becomes "ss".
struct FoldEntry {
    std::uint32_t codePoint;
    const char* folded;  // UTF-8
};
struct MarkRange {
    std::uint32_t first, last;
};

#include "foundation/QSUnicodeFoldingTables.inc"

// A binary search, so the table must be sorted by ascending code point. lower_bound may stop at a
// later entry, hence the equality test; null means there is no entry.
template <std::size_t N>
const char* lookUp(const FoldEntry (&table)[N], char32_t cp) {
    const auto it = std::lower_bound(std::begin(table), std::end(table), std::uint32_t(cp),
                                     [](const FoldEntry& e, std::uint32_t c) { return e.codePoint < c; });
    return it != std::end(table) && it->codePoint == cp ? it->folded : nullptr;
}

bool isDiacriticalMark(char32_t cp) {
    return std::any_of(std::begin(kDiacriticalMarks), std::end(kDiacriticalMarks),
                       [cp](const MarkRange& r) { return cp >= r.first && cp <= r.last; });
}

std::string asciiFolded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Appends the folded form of one code point, its marks dropped when asked.
void appendFolded(std::string& out, char32_t cp, bool dropMarks) {
    if (const char* folded = lookUp(kCaseFolding, cp)) {
        if (!dropMarks) {
            out += folded;
            return;
        }
        // A case folding can itself bring in a mark, as U+0130 does in Unicode's full folding ("i"
        // and U+0307), so its result is filtered too.
        const std::string_view text(folded);
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = nextCodePoint(text, i);
            if (!isDiacriticalMark(c)) appendUTF8(out, c);
        }
        return;
    }
    // A dropped mark adds nothing, so text made only of marks folds to an empty string.
    if (!(dropMarks && isDiacriticalMark(cp))) appendUTF8(out, cp);
}

std::string folded(std::string_view text, bool dropMarks) {
    if (!isValidUTF8(text)) return asciiFolded(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        const char* base = dropMarks ? lookUp(kWithoutDiacritics, cp) : nullptr;
        if (!base) {
            appendFolded(out, cp, dropMarks);
            continue;
        }
        const std::string_view baseText(base);
        // The base text may still hold capitals, so each of its code points goes through case
        // folding as well.
        for (std::size_t j = 0; j < baseText.size();) appendFolded(out, nextCodePoint(baseText, j), dropMarks);
    }
    return out;
}

}  // namespace

std::string qs_foldedCase(std::string_view text) { return folded(text, false); }

std::string qs_foldedCaseAndDiacritics(std::string_view text) { return folded(text, true); }

int qs_compareFoldedCase(std::string_view a, std::string_view b) {
    // Comparing bytes is enough, because UTF-8 bytes sort in the same order as the code points
    // they encode.
    const int byFold = qs_foldedCase(a).compare(qs_foldedCase(b));
    return byFold < 0 ? -1 : (byFold > 0 ? 1 : 0);
}

int qs_compareCaseInsensitive(std::string_view a, std::string_view b) {
    if (const int byFold = qs_compareFoldedCase(a, b)) return byFold;
    // "a" and "A" fold alike, so the bytes decide: 0x61 is above 0x41 and the result is 1.
    const int byText = a.compare(b);
    return byText < 0 ? -1 : (byText > 0 ? 1 : 0);
}

bool qs_isEqualIgnoringCase(std::string_view a, std::string_view b) { return qs_foldedCase(a) == qs_foldedCase(b); }
