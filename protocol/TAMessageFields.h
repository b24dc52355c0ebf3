// Field helpers shared by the message classes: paths and path lists as
// every request carries them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"
#include "protocol/TADataCursor.h"

namespace TAMessageFields {

// Most items one count field of a path list can announce.
inline constexpr std::size_t kMaxPathListCount = 0xFFFF;

// A path as requests carry it: non-empty, at most kTAMaxPathLength bytes,
// UTF-8 and without NUL (which would cut the path short at the system call
// and name another item). Raises TADataCursorInvalidDataException.
std::string readPath(TADataCursor& cursor);
// The same without the length maximum (the advisories' paths).
std::string readUnboundedPath(TADataCursor& cursor);
// A 2-byte count, then that many paths.
std::vector<std::string> readPathList(TADataCursor& cursor);
// False (nothing appended) when the list holds more paths than its count
// field can announce.
[[nodiscard]] bool appendPathList(Bytes& payload, const std::vector<std::string>& paths);

}  // namespace TAMessageFields
