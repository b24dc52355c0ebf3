/*
 * Reads text and path fields from the cursor and rejects bad ones by throwing, which ends the
 * decode of the whole message.
 */
#include "protocol/TAMessageFields.h"

namespace TAMessageFields {

namespace {
void refuseNul(const std::string& path) {
    // NUL is valid UTF-8, so a UTF-8 check alone would let it through.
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

}  // namespace TAMessageFields

namespace TAField {

std::string Date::describe(const Value& v) {
    if (!v) return "(none)";
    return qsFormat("%lld ms since 1970", static_cast<long long>(v->time_since_epoch().count()));
}

std::string Text::read(TADataCursor& c) {
    auto text = c.readTAString();
    // Tests the optional, not the text, so an empty string passes.
    if (!text) throw TADataCursorInvalidDataException("Invalid data. (text is not UTF-8)");
    return *text;
}

}  // namespace TAField
