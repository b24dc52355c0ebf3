// UTF-8 helpers for every reader that checks, builds or walks text: the
// property-list codecs, the predicate parser, name handling and the wire
// string readers all go through these, so they agree on what UTF-8 is.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view s);

// Appends one code point (at most U+10FFFF, checked by the caller) as UTF-8.
void appendUTF8(std::string& out, char32_t cp);

// `s` as it stands when it is well-formed; otherwise with U+FFFD in place
// of every byte that starts no character. For text read from disk that is
// shown or sent, never for names that must still lead to their item.
std::string lenientUTF8(std::string_view s);

// The code point that starts at s[i], moving i past it. Only for text that
// isValidUTF8 accepted: the lead byte alone says how long the sequence is.
char32_t nextCodePoint(std::string_view s, std::size_t& i);
