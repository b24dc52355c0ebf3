// MD5 of what a file descriptor holds, computed in this process. The
// application's file check and the agent's md5 request share it, so both
// sides read and hash a file the same way. Stateless; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "foundation/QSBytes.h"

// The MD5 digest (16 bytes) of what `fd` reads from its current position, up
// to `limit` bytes or the end of the file, whichever comes first; `hashed`,
// when given, says how many bytes went in. Empty on a read or digest error.
// A limit of 0 reads nothing (the digest of no bytes).
std::optional<Bytes> qsMD5OfDescriptor(int fd, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                                       std::uint64_t* hashed = nullptr);
