/*
 * Cuts, splits, searches and renumbers UTF-8 texts and file names, passes hard wrapping to an
 * installed hook, and calls a crypt() found at run time. Measuring and cutting rest on
 * characters(), which lists byte positions with UTF-16 counts; qs_left cuts with it,
 * qs_truncateFilename builds on qs_left, and qs_makeFilenameWithExtension on that. Searching and
 * the extension functions work on bytes directly. What lasts between calls is the wrap hook,
 * behind its lock, and the crypt library and function pointer, looked up on first use.
 */
#include "foundation/QSStringAdditions.h"

#include <dlfcn.h>

#include <limits>
#include <mutex>
#include <set>

#include "foundation/QSUTF8.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"

// Weak: a static link leaves them null rather than pulling in the static C
// library's loader, which would need the shared modules of its own version.
#pragma weak dlopen
#pragma weak dlsym

namespace {

// Names longer than this are cut when an extension is added (the longest
// name most file systems take).
constexpr unsigned kMaxFilenameLength = 255;

// One character of a text: where its bytes are and how many UTF-16 units
// it counts for.
struct Char {
    std::size_t offset;
    std::size_t size;
    unsigned units;
    char32_t codePoint;
};

// The entries cover the text without gaps, so a cut after one of them is a plain byte cut. "a"
// followed by U+1F600 gives offset 0, size 1, 1 unit, then offset 1, size 4, 2 units.
std::vector<Char> characters(std::string_view s) {
    std::vector<Char> out;
    out.reserve(s.size());
    if (!isValidUTF8(s)) {
        // The cast through unsigned char keeps bytes from 0x80 up in 128 to 255 instead of
        // sign-extending them.
        for (std::size_t i = 0; i < s.size(); ++i)
            out.push_back({i, 1, 1, static_cast<char32_t>(static_cast<unsigned char>(s[i]))});
        return out;
    }
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        // nextCodePoint moves i past the character, which is why the loop has no step of its own
        // and start is saved first.
        char32_t cp = nextCodePoint(s, i);
        out.push_back({start, i - start, cp >= 0x10000 ? 2u : 1u, cp});
    }
    return out;
}

std::size_t unitLength(std::string_view s) {
    std::size_t n = 0;
    for (const auto& c : characters(s)) n += c.units;
    return n;
}

// The first `units` UTF-16 units of the text, never splitting a character.
std::string prefixOfUnits(std::string_view s, std::size_t units) {
    std::size_t taken = 0, end = 0;
    for (const auto& c : characters(s)) {
        // Stops at the first character that does not fit instead of trying later, smaller ones, so
        // the result stays a true prefix. With a limit of 2, "a" and a surrogate pair give just
        // "a".
        if (taken + c.units > units) break;
        taken += c.units;
        end = c.offset + c.size;
    }
    return std::string(s.substr(0, end));
}

// Reads an integer from the start of a text as the platform's intValue
// does: blanks, a sign, digits; 0 when there are none.
std::int64_t leadingIntValue(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    constexpr std::int64_t kCap = std::numeric_limits<std::int32_t>::max();
    // Clamping after each digit keeps v * 10 + 9 far inside 64 bits however many digits follow;
    // "99999999999" reads as 2147483647.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<std::int64_t>(kCap, v * 10 + (s[i] - '0'));
    return negative ? -v : v;
}

// Bytes outside A to Z pass through, so multi-byte characters compare exactly and folding never
// changes a length.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::mutex hardWrapLock;
QSHardWrapHook hardWrapHook;  // guarded by hardWrapLock

bool isSaltCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

}  // namespace

std::vector<std::string> qs_componentsSeparatedByCharactersFromSet(std::string_view s, std::string_view separators,
                                                                   bool returningTokens) {
    std::set<char32_t> set;
    for (const auto& c : characters(separators)) set.insert(c.codePoint);
    std::vector<std::string> out;
    std::string run;
    bool runIsSeparators = false;
    for (const auto& c : characters(s)) {
        bool isSeparator = set.count(c.codePoint) != 0;
        // A run ends where the kind of character flips. The empty test matters at the start: a
        // text beginning with a separator would otherwise yield an empty first element. "a, b"
        // split on ", " gives "a" and "b", or "a", ", " and "b" with tokens.
        if (!run.empty() && isSeparator != runIsSeparators) {
            if (!runIsSeparators || returningTokens) out.push_back(run);
            run.clear();
        }
        runIsSeparators = isSeparator;
        run.append(s.substr(c.offset, c.size));
    }
    // No flip follows the last run, so it is stored here.
    if (!run.empty() && (!runIsSeparators || returningTokens)) out.push_back(run);
    return out;
}

std::string qs_left(std::string_view s, unsigned n, bool ellipsis) {
    if (unitLength(s) <= n) return std::string(s);
    // Without this, n - 1 below would wrap round to a huge unsigned value and keep the whole text.
    if (n == 0) return {};
    if (!ellipsis) return prefixOfUnits(s, n);
    // The ellipsis counts as one unit, so "Photo" cut to 3 is "Ph" and the ellipsis.
    return prefixOfUnits(s, n - 1) + std::string(kQSEllipsis);
}

std::string qs_truncateFilename(std::string_view s, unsigned n) {
    if (unitLength(s) <= n) return std::string(s);
    std::string tail = std::string(kQSEllipsis) + qs_pathExtension(s);
    std::size_t tailUnits = unitLength(tail);
    // No room for even one unit of the start, so the name is cut plainly with no ellipsis; this
    // also keeps n - tailUnits above zero. For "Photograph.jpeg" the tail is 5 units: n = 8 leaves
    // 3 for "Pho", while n = 5 gives "Photo".
    if (n <= tailUnits) return qs_left(s, n);
    return qs_left(s, static_cast<unsigned>(n - tailUnits)) + tail;
}

std::string qs_makeFilenameWithExtension(std::string_view s, std::string_view extension) {
    // The comparison is exact, so "a.JPG" given "jpg" becomes "a.JPG.jpg".
    if (qs_pathExtension(s) == extension) return std::string(s);
    return qs_truncateFilename(std::string(s) + "." + std::string(extension), kMaxFilenameLength);
}

std::optional<std::vector<QSRange>> qs_rangesOfString(std::string_view s, std::string_view find,
                                                       QSStringCompareOptions options) {
    // An empty text would match at the same place for ever, since the search advances by its
    // length.
    if (find.empty()) return std::nullopt;
    bool fold = options == QSStringCompareOptions::caseInsensitive;
    std::vector<QSRange> out;
    std::size_t from = 0;
    while (from + find.size() <= s.size()) {
        std::size_t at = std::string_view::npos;
        if (!fold) {
            at = s.find(find, from);
        } else {
            for (std::size_t i = from; i + find.size() <= s.size(); ++i) {
                std::size_t k = 0;
                while (k < find.size() && asciiLower(s[i + k]) == asciiLower(find[k])) ++k;
                if (k == find.size()) {
                    at = i;
                    break;
                }
            }
        }
        if (at == std::string_view::npos) break;
        out.push_back({at, find.size()});
        // Matches never overlap: "aa" in "aaaa" is found at 0 and 2, not at 1.
        from = at + find.size();
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string qs_pathExtension(std::string_view path) {
    std::string_view name = tamo::files::lastComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string qs_stringByDeletingPathExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::string_view name = tamo::files::lastComponent(path);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(path);
    // Counts back from the end of the path, which is why trailing slashes are dropped first. For
    // "/a/b.txt" the sizes are 8 and 5 with the dot at 1, so 4 bytes go and "/a/b" is left.
    return std::string(path.substr(0, path.size() - (name.size() - dot)));
}

std::string qs_stringByReplacingPathExtension(std::string_view s, std::string_view extension) {
    std::string base = qs_stringByDeletingPathExtension(s);
    // Returning here avoids a dangling dot; an empty extension just removes the old one.
    if (extension.empty()) return base;
    return base + "." + std::string(extension);
}

std::string qs_nextSequentialNumberTerminatedStringUsingSeparator(std::string_view s, std::string_view separator) {
    std::string text(s);
    if (separator.empty()) return text + "2";
    auto at = s.rfind(separator);
    if (at != std::string_view::npos) {
        std::size_t after = at + separator.size();
        // The text already ends in the separator, so only the number is missing.
        if (after == s.size()) return text + "2";
        std::int64_t number = leadingIntValue(s.substr(after));
        // Zero, a negative number or no number counts as part of the name: "My file" becomes "My
        // file 2", while "Untitled 9" becomes "Untitled 10".
        if (number > 0) return std::string(s.substr(0, after)) + std::to_string(number + 1);
    }
    return text + std::string(separator) + "2";
}

void setHardWrapHook(QSHardWrapHook hook) {
    std::lock_guard l(hardWrapLock);
    hardWrapHook = std::move(hook);
}

std::string qs_stringByHardWrappingToPixelWidth(const std::string& s, double width, const QSFontDescription& font) {
    QSHardWrapHook hook;
    {
        std::lock_guard l(hardWrapLock);
        // Copied under the lock but called outside it, so a slow hook blocks nobody and a hook may
        // itself call setHardWrapHook without deadlock. A replaced hook can therefore still be
        // running in another thread.
        hook = hardWrapHook;
    }
    return hook ? hook(s, width, font) : s;
}

std::optional<Bytes> qs_unixCryptedData(const std::string& s) {
    std::string salt = kQSDefaultUnixCryptSalt;
    if (auto setting = QSUserDefaults::standardUserDefaults().stringForKey(kQSUnixCryptSaltKey)) {
        // The size is tested first so that both indexes exist.
        if (setting->size() == 2 && isSaltCharacter((*setting)[0]) && isSaltCharacter((*setting)[1]))
            salt = *setting;
        else
            VLOG_DEBUG("Warning: the setting %@ is not two salt characters; using the default salt",
                       kQSUnixCryptSaltKey);
    }
    return qs_unixCryptedData(s, salt);
}

std::optional<Bytes> qs_unixCryptedData(const std::string& s, const std::string& salt) {
    using CryptFunction = char* (*)(const char*, const char*);
    // Looked up once; the library stays loaded for the life of the process.
    static void* library = []() -> void* {
        // A statically linked program (the agent) has no loader to ask.
        if (&::dlopen == nullptr) return nullptr;
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a call. A
        // failed lookup is remembered too: the static is set once, so a library installed later is
        // found only after a restart.
        void* h = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
        return h ? h : dlopen("libcrypt.so", RTLD_NOW | RTLD_LOCAL);
    }();
    if (!library) {
        VLOG_DEBUG("Warning: -[NSString qs_unixCryptedData] failed because it was unable to locate the com.apple.Cocoa "
                   "bundle. This may be a serious problem and prevent this program from working correctly.");
        return std::nullopt;
    }
    static auto cryptFunction = reinterpret_cast<CryptFunction>(dlsym(library, "crypt"));
    if (!cryptFunction) {
        VLOG_DEBUG("Warning: -[NSString qs_unixCryptedData] failed because it was unable to locate the pointer to the "
                   "crypt() function. This may be a serious problem and prevent this program from working correctly.");
        return std::nullopt;
    }
    // A NUL would silently shorten the text that is crypted.
    if (s.find('\0') != std::string::npos || salt.find('\0') != std::string::npos) return std::nullopt;
    // crypt() answers in a static buffer.
    static std::mutex cryptLock;
    // Held until the returned value has been built from result; released sooner, another thread's
    // call could overwrite that buffer.
    std::lock_guard l(cryptLock);
    const char* result = cryptFunction(s.c_str(), salt.c_str());
    // Crypt libraries report failure either as null or as a text starting with '*', which no salt
    // accepted by isSaltCharacter can begin with.
    if (!result || result[0] == '*' || result[0] == '\0') return std::nullopt;
    return bytesFromString(result);
}
