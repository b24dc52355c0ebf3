// Free names for new items and for items moved under a new name: the name,
// a space and a number, then the extension ("a 2.txt"), the name shortened
// with an ellipsis so the whole stays within the bytes a Linux file name may
// have. Budgets count UTF-8 bytes, never characters: a name of 255
// characters can be far longer than the 255 bytes the kernel accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamo::files {

// NAME_MAX of the Linux file systems.
inline constexpr std::size_t kMaxNameBytes = 255;
// The numbers tried after the name itself.
inline constexpr int kFirstFreeNameNumber = 2;
inline constexpr int kLastFreeNameNumber = 511;

// "a.txt" → "a" and "txt"; a leading dot ("".profile") is no extension.
void splitExtension(std::string_view name, std::string& base, std::string& extension);

// The first `maxBytes` bytes of `s` cut at a character boundary, with the
// ellipsis (U+2026, 3 bytes) inside the budget when `ellipsis` is set; `s`
// itself when it fits.
std::string truncateUTF8(std::string_view s, std::size_t maxBytes, bool ellipsis);

// Candidate `n` for `fileName`: "<base> <n>.<ext>" within `maxBytes`; empty
// when even a one-character base cannot fit.
std::string freeNameCandidate(std::string_view fileName, int n, std::size_t maxBytes = kMaxNameBytes);

}  // namespace tamo::files
