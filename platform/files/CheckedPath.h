// A path or name known to hold no NUL byte: the one check of the core that a
// path handed to the system is the path it means (c_str() would silently cut
// it at the NUL, and the system act on a shorter path).
//
// Made once where a path enters from the wire or the user; functions that
// act on the file system take it and need no check of their own. It reads as
// the string it holds wherever a string is wanted.
#pragma once

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/files/FilesResult.h"

namespace tamo::files {

class CheckedPath {
public:
    // The path, or nothing when it holds a NUL byte.
    static std::optional<CheckedPath> from(std::string path) {
        if (!acceptable(path)) return std::nullopt;
        return CheckedPath(std::move(path));
    }
    // True when `path` holds no NUL byte.
    static bool acceptable(std::string_view path) { return path.find('\0') == std::string_view::npos; }

    const std::string& str() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    bool empty() const { return path_.empty(); }
    operator const std::string&() const { return path_; }

    friend bool operator==(const CheckedPath& a, const CheckedPath& b) { return a.path_ == b.path_; }
    friend bool operator==(const CheckedPath& a, std::string_view b) { return a.path_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const CheckedPath& p) { return out << p.path_; }

private:
    explicit CheckedPath(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The answer for a path that failed the check: a bad name (-37).
inline FilesResult pathHoldsNul() { return FilesResult::failure(kBdNamErr, "A path holds a NUL byte", EINVAL); }

}  // namespace tamo::files
