// The result of every file-system operation of the core (the files layer,
// the foundation's temporary items and atomic writes, the agent's file
// services): a Mac error code (so the Mac error texts stay meaningful to
// callers), a message for logs and the errno behind it. Code 0 is success.
#pragma once

#include <cstdint>
#include <string>

namespace tamo::files {

// The Mac errors this layer answers.
inline constexpr std::int16_t kNoErr = 0;
inline constexpr std::int16_t kDskFulErr = -34;      // no space left
inline constexpr std::int16_t kIoErr = -36;          // anything without a better code
inline constexpr std::int16_t kBdNamErr = -37;       // bad or too long name
inline constexpr std::int16_t kFnfErr = -43;         // no such item
inline constexpr std::int16_t kWPrErr = -44;         // read-only volume
inline constexpr std::int16_t kFLckdErr = -45;       // item is locked
inline constexpr std::int16_t kFBsyErr = -47;        // busy, or folder not empty
inline constexpr std::int16_t kDupFNErr = -48;       // the name is taken
inline constexpr std::int16_t kParamErr = -50;       // invalid argument
inline constexpr std::int16_t kPermErr = -54;        // permission refused on open
inline constexpr std::int16_t kDirNFErr = -120;      // a folder on the way is missing
inline constexpr std::int16_t kBadMovErr = -122;     // folder moved or copied into itself
inline constexpr std::int16_t kUserCanceledErr = -128;  // stopped on request
inline constexpr std::int16_t kAfpAccessDenied = -5000;  // permission refused

struct [[nodiscard]] FilesResult {
    std::int16_t code = kNoErr;
    std::string message;
    int sysErrno = 0;

    bool ok() const { return code == kNoErr; }
    explicit operator bool() const { return ok(); }

    static FilesResult success() { return {}; }
    static FilesResult failure(std::int16_t code, std::string message, int sysErrno = 0) {
        return {code, std::move(message), sysErrno};
    }
    // The Mac error for errno `err` of a failed call, with "<what>: <strerror>"
    // as message. Never a success, even when the call left errno at 0.
    static FilesResult fromErrno(int err, const std::string& what);
};

// The one errno → Mac error mapping of Tamo, for a call that failed: errno 0
// (a failure that set none) is -36, never success. Refused permission gives
// `permissionError` (-5000 unless the caller needs -54). A full disk and an
// exhausted quota are both -34; EISDIR is -48, since every call that meets it
// wanted a file where a folder holds the name.
std::int16_t macErrorFromErrno(int err, std::int16_t permissionError = kAfpAccessDenied);

}  // namespace tamo::files
