// Writing a whole file so that readers see either the old contents or the
// new, never a part: the bytes go to a new temporary file beside the target
// (created exclusively), are flushed to disk, and the temporary file is then
// renamed over the target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct QSAtomicWriteResult {
    int code = 0;          // 0 on success, else the Mac error for errnum (-43, -5000, -34, -36...)
    std::string message;   // empty on success
    int errnum = 0;        // errno of the failing step
    explicit operator bool() const { return code == 0; }
};

// `mode` is the new file's permission (before the umask). A path holding a
// NUL byte is refused.
[[nodiscard]] QSAtomicWriteResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                                      int mode = 0666);
