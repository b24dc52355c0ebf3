/*
 * Turns the errno of a failed call into a Mac error code with a log message, the code coming from
 * a permission check and then a small table.
 */
#include "platform/files/FilesResult.h"

#include <cerrno>
#include <cstring>

namespace tamo::files {

namespace {

struct ErrnoMapping {
    int err;
    std::int16_t code;
};

// EACCES and EPERM are answered separately: their code depends on the caller.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kFnfErr},   {EEXIST, kDupFNErr},        {EISDIR, kDupFNErr}, {ENOSPC, kDskFulErr},
    {EDQUOT, kDskFulErr}, {EROFS, kWPrErr},          {EBUSY, kFBsyErr},   {ENOTEMPTY, kFBsyErr},
    {ENAMETOOLONG, kBdNamErr}, {ENOTDIR, kDirNFErr},
};

}  // namespace

std::int16_t macErrorFromErrno(int err, std::int16_t permissionError) {
    if (err == EACCES || err == EPERM) return permissionError;
    for (const auto& m : kErrnoTable)
        if (m.err == err) return m.code;
    // Nonzero, so an errno the table lacks still counts as a failure.
    return kIoErr;
}

FilesResult FilesResult::fromErrno(int err, const std::string& what) {
    // Uses the default permission code; errno 0 gets its own words because strerror would describe
    // it as success.
    return failure(macErrorFromErrno(err), what + ": " + (err ? std::strerror(err) : "the system gave no reason"), err);
}

}  // namespace tamo::files
