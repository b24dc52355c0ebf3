// Writing a whole file so that readers see either the old contents or the
// new, never a part: the bytes go to a new temporary file beside the target
// (created exclusively), are flushed to disk, and the temporary file is then
// renamed over the target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/files/FilesResult.h"

// `mode` is the new file's permission (before the umask). A path holding a
// NUL byte is refused (-37). Failures carry the Mac error of the failing step.
tamo::files::FilesResult writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                             int mode = 0666);
