// Case-blind (and diacritic-blind) text matching for names users see: one
// folding for every place that compares names without regard to case — the
// stored objects' name look-ups and the browser's comparators alike — so two
// names equal in one place are equal in all.
//
// Folding follows Unicode's full case folding ("Straße" and "STRASSE" fold
// alike, so do "ǅ" and "dž"); the diacritic-blind form first takes the
// combining diacritical marks off letters ("é", "e" + U+0301 and "e" are one).
// Text that is not UTF-8 folds its ASCII letters only. Pure functions, any
// thread.
#pragma once

#include <string>
#include <string_view>

// The case-folded form of the text.
std::string qs_foldedCase(std::string_view text);
// The case-folded form with the combining diacritical marks taken off.
std::string qs_foldedCaseAndDiacritics(std::string_view text);

// -1, 0 or 1: the texts' folded forms compared by code point (0 for texts
// that differ only in case). A folded form serves as a precomputed sort key
// that agrees with this order.
int qs_compareFoldedCase(std::string_view a, std::string_view b);
// Orders two texts without regard to case: <0, 0 or >0, by the code points of
// their folded forms; equal folded forms order by the texts themselves, so
// the order is total and "a" and "A" still come out the same way each time.
int qs_compareCaseInsensitive(std::string_view a, std::string_view b);
bool qs_isEqualIgnoringCase(std::string_view a, std::string_view b);
