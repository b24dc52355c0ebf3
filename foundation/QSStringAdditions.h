// Small text operations used all over the application and the agent:
// display names cut to fit, file names given extensions, "Untitled 2"
// names, splitting on a set of characters, finding every match.
//
// Texts are UTF-8. Lengths given to and measured by qs_left,
// qs_truncateFilename and qs_makeFilenameWithExtension count UTF-16 units,
// as the names shown on the Mac side do; a cut never splits a character
// (a pair of surrogates counts two units and is kept or dropped whole).
// Text that is not valid UTF-8 is measured and cut by bytes. Ranges
// answered by qs_rangesOfString are byte ranges into the UTF-8 text.
// All functions are stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QSBytes.h"

struct QSRange {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const QSRange&, const QSRange&) = default;
};

// The ellipsis character U+2026 in UTF-8.
inline constexpr std::string_view kQSEllipsis = "\xE2\x80\xA6";

// Every maximal run of characters not in `separators` (a set given as a
// UTF-8 text of its characters); with returningTokens, the runs of
// separators too, each as one element, in the order they occur.
std::vector<std::string> qs_componentsSeparatedByCharactersFromSet(std::string_view s, std::string_view separators,
                                                                   bool returningTokens = false);

// The text itself when at most n long; otherwise its first n-1 characters
// and the ellipsis (ellipsis true) or its first n characters.
std::string qs_left(std::string_view s, unsigned n, bool ellipsis = false);

// At most n long: a longer name keeps its start and ends in the ellipsis
// followed by its extension without the dot ("Photo…jpeg").
std::string qs_truncateFilename(std::string_view s, unsigned n);

// The name with "." and the extension appended (cut to 255), unless its
// extension already is that one.
std::string qs_makeFilenameWithExtension(std::string_view s, std::string_view extension);

enum class QSStringCompareOptions : unsigned { none = 0, caseInsensitive = 1 };

// Every match, left to right, each search starting where the previous match
// ended; empty (not an empty list) when there is none or `find` is empty.
// Case-insensitive comparison folds ASCII letters.
std::optional<std::vector<QSRange>> qs_rangesOfString(std::string_view s, std::string_view find,
                                                       QSStringCompareOptions options = QSStringCompareOptions::none);

// The path extension: the part of the last component after its last dot,
// empty when there is none (or the dot leads the name, as in ".profile").
std::string qs_pathExtension(std::string_view path);
std::string qs_stringByDeletingPathExtension(std::string_view path);
std::string qs_stringByReplacingPathExtension(std::string_view s, std::string_view extension);

// "Untitled" → "Untitled 2", "Untitled 2" → "Untitled 3" with separator " ".
std::string qs_nextSequentialNumberTerminatedStringUsingSeparator(std::string_view s, std::string_view separator);

// Hard line breaks where a text laid out in the given font and width would
// wrap. Text layout is the application's: it installs the hook; without one
// the text comes back unchanged.
struct QSFontDescription {
    std::string family;
    double pointSize = 0;
};
using QSHardWrapHook = std::function<std::string(const std::string& text, double width, const QSFontDescription& font)>;
void setHardWrapHook(QSHardWrapHook hook);
std::string qs_stringByHardWrappingToPixelWidth(const std::string& s, double width, const QSFontDescription& font);

// The user default holding the two-character salt of qs_unixCryptedData,
// and the salt used when it is missing or not two salt characters.
inline constexpr const char* kQSUnixCryptSaltKey = "unixCryptSalt";
inline constexpr const char* kQSDefaultUnixCryptSalt = "QS";
// The traditional crypt(3) of the text with the salt (by default the
// setting above); crypt is looked up at run time, so programs that never
// call this need no crypt library. Empty when crypt is unavailable or
// refuses the text.
std::optional<Bytes> qs_unixCryptedData(const std::string& s);
std::optional<Bytes> qs_unixCryptedData(const std::string& s, const std::string& salt);

// The older names, forwarding unchanged.
namespace OrrowfellCoreDeprecatedNames {
inline std::vector<std::string> componentsSeparatedByCharactersFromSet(std::string_view s, std::string_view set,
                                                                       bool returningTokens = false) {
    return qs_componentsSeparatedByCharactersFromSet(s, set, returningTokens);
}
inline std::string left(std::string_view s, unsigned n, bool ellipsis = false) { return qs_left(s, n, ellipsis); }
inline std::string truncateFilename(std::string_view s, unsigned n) { return qs_truncateFilename(s, n); }
inline std::string makeFilenameWithExtension(std::string_view s, std::string_view e) {
    return qs_makeFilenameWithExtension(s, e);
}
inline std::optional<std::vector<QSRange>> rangesOfString(std::string_view s, std::string_view f,
                                                          QSStringCompareOptions o = QSStringCompareOptions::none) {
    return qs_rangesOfString(s, f, o);
}
inline std::string nextSequentialNumberTerminatedStringUsingSeparator(std::string_view s, std::string_view sep) {
    return qs_nextSequentialNumberTerminatedStringUsingSeparator(s, sep);
}
inline std::optional<Bytes> unixCryptedData(const std::string& s) { return qs_unixCryptedData(s); }
inline std::string qsStringByReplacingPathExtension(std::string_view s, std::string_view e) {
    return qs_stringByReplacingPathExtension(s, e);
}
}  // namespace OrrowfellCoreDeprecatedNames
