#include "protocol/TAMessageFields.h"

#include "protocol/TADataWriter.h"

namespace TAMessageFields {

namespace {
void refuseNul(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        throw TADataCursorInvalidDataException("Invalid data. (path holds a NUL byte)");
}
}  // namespace

std::string readPath(TADataCursor& cursor) {
    auto path = cursor.readTAStringNonNullWithMax(kTAMaxPathLength);
    refuseNul(path);
    return path;
}

std::string readUnboundedPath(TADataCursor& cursor) {
    auto path = cursor.readTAStringNonNull();
    refuseNul(path);
    return path;
}

std::vector<std::string> readPathList(TADataCursor& cursor) {
    std::uint16_t count = cursor.readTAUInt2();
    std::vector<std::string> paths;
    for (std::uint16_t i = 0; i < count; ++i) paths.push_back(readPath(cursor));
    return paths;
}

bool appendPathList(Bytes& payload, const std::vector<std::string>& paths) {
    if (paths.size() > kMaxPathListCount) return false;
    Bytes out;
    TADataWriter::appendUnsignedShort(out, static_cast<std::uint16_t>(paths.size()));
    for (const auto& p : paths) TADataWriter::appendTAString(out, p);
    payload.insert(payload.end(), out.begin(), out.end());
    return true;
}

}  // namespace TAMessageFields
