// Case-blind text for sorting and matching: Unicode's simple case folding
// over every script, not only ASCII ("Éclair" and "éclair", "ΣΟΦΙΑ" and
// "σοφια" fold alike). Folding keeps one code point per code point, so a
// folded text is as long as the original in characters. Stateless; any
// thread. No locale and no ICU: the agent links this with glibc alone.
#pragma once

#include <string>
#include <string_view>

// The simple case folding of one code point (itself when it has none).
char32_t qs_foldCase(char32_t c);

// The text folded, as UTF-8. Comparing two folded texts byte by byte orders
// them by code point, so a folded text serves as a precomputed sort key.
// Bytes that are not UTF-8 are kept as they are.
std::string qs_caseFoldedString(std::string_view text);

// -1, 0 or 1: the texts compared case-blind, code point by code point; a
// text that is a prefix of the other comes first.
int qs_compareCaseFolded(std::string_view a, std::string_view b);
