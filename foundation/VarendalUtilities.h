// The failure helpers the whole system uses: the internal-inconsistency raise with
// its source location, the assertion macro and nil-safe equality.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/QSException.h"
#include "foundation/QSFormat.h"

// The last component of a '/'-separated path as a string (trailing slashes
// do not count; the whole path when it has no slash): platform/files'
// lastComponent, which the file layer below the foundation uses too.
std::string lastPathComponent(std::string_view path);
// True when `name` can stand as exactly one path component: not empty, not
// "." or "..", and without "/" or NUL (which c_str() would silently cut).
bool isSafePathComponent(std::string_view name);

// Raises TAInternalInconsistencyException with the reason "%@ [%@:%d]".
[[noreturn]] void raiseInternalInconsistency(const std::string& message, const char* file, int line);

template <typename... Args>
[[noreturn]] void VarendalThrowExceptionWithFormat(const char* file, int line, std::string_view format,
                                                   const Args&... args) {
    raiseInternalInconsistency(qsFormat(format, args...), file, line);
}

#define TA_RAISE(format, ...) \
    ::VarendalThrowExceptionWithFormat(__FILE__, __LINE__, (format) __VA_OPT__(, ) __VA_ARGS__)

#define TA_ASSERT(cond)                                                   \
    do {                                                                  \
        if (!(cond)) ::raiseInternalInconsistency("Assertion failed: " #cond, __FILE__, __LINE__); \
    } while (0)

// Nil-safe equality: both empty are equal, one empty is not.
template <typename T>
bool VarendalIsEqual(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}
template <typename T>
bool VarendalIsEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Debug notices for unfinished features. Without a user interface they go to
// the log; the application installs a hook that shows an alert.
void NY();
void NYI(const std::string& text);
void setNotYetImplementedHook(void (*hook)(const std::string& title, const std::string& text));
