/*
 * Turns the record of an item's origin into bytes and back. The fields carry no tags of their own:
 * the bits in the options word tell the reader which ones follow, so writer and reader must go
 * through them in the same order. The setters keep bit and value in step, and toData() goes by the
 * bits. Both ways of reading end in fromCursor(), which turns a failure into an empty answer
 * instead of an exception.
 */
#include "protocol/TAPartialFileClientData.h"

#include <exception>

#include "foundation/QSDataCursor.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TADataCursor.h"
#include "protocol/TADataWriter.h"

TAPartialFileClientData TAPartialFileClientData::dataWithBookmark(std::optional<Bytes> bookmark,
                                                                  std::optional<std::string> pathOnServer) {
    TAPartialFileClientData d;
    d.setBookmark(std::move(bookmark));
    d.setPathOnServer(std::move(pathOnServer));
    return d;
}

void TAPartialFileClientData::setPathOnServer(std::optional<std::string> path) {
    setBit(kHasPathOnServer, path.has_value());
    pathOnServer_ = std::move(path);
}

void TAPartialFileClientData::setBookmark(std::optional<Bytes> bookmark) {
    setBit(kHasBookmark, bookmark.has_value());
    bookmark_ = std::move(bookmark);
}

void TAPartialFileClientData::setServerHostname(std::optional<std::string> hostname) {
    setBit(kHasServerHostname, hostname.has_value());
    serverHostname_ = std::move(hostname);
}

void TAPartialFileClientData::setUsername(std::optional<std::string> username) {
    setBit(kHasUsername, username.has_value());
    username_ = std::move(username);
}

// The body is built first because its size goes in front of it. An empty record becomes a length
// of 4 followed by the options word 0.
Bytes TAPartialFileClientData::toData() const {
    Bytes body;
    QSDataWriter::appendUnsignedLong(body, options_);
    // A set bit without a value still writes an empty field; leaving it out would make the reader
    // take the next field for this one.
    if (hasPathOnServer()) TADataWriter::appendTAString(body, pathOnServer_.value_or(""));
    if (hasBookmark()) TADataWriter::appendTAData(body, bookmark_.value_or(Bytes()));
    if (hasServerHostname()) TADataWriter::appendTAString(body, serverHostname_.value_or(""));
    if (hasUsername()) TADataWriter::appendTAString(body, username_.value_or(""));
    Bytes out;
    out.reserve(body.size() + 4);
    QSDataWriter::appendUnsignedLong(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<TAPartialFileClientData> TAPartialFileClientData::fromData(std::span<const std::uint8_t> data) {
    TADataCursor cursor(data);
    return fromCursor(cursor);
}

std::optional<TAPartialFileClientData> TAPartialFileClientData::fromCursor(TADataCursor& cursor) {
    try {
        std::uint32_t length = cursor.readUnsignedLong();
        // Checked before the record is read; the raise is caught below and becomes an empty
        // answer.
        if (length > kMaxRecordLength)
            TA_RAISE("Length of TAMO_PARTIAL_FILE_CLIENT_DATA segment is greater than what is permitted by the "
                     "specification. ");
        TAPartialFileClientData d;
        // A zero length has not even an options word and counts as a valid empty record.
        if (length == 0) return d;
        // Fields must stay inside the record, so they are read from a cursor
        // that ends where the record ends.
        std::span<const std::uint8_t> record = cursor.readSpan(length);
        TADataCursor inside(record);
        d.options_ = inside.readUnsignedLong();
        if (d.hasPathOnServer()) d.pathOnServer_ = inside.readTAStringWithMax(kMaxPathOnServerLength);
        // Read only to move past it, since the hostname and username come after it.
        if (d.hasBookmark()) (void)inside.readTAData();
        if (d.hasServerHostname()) d.serverHostname_ = inside.readTAString();
        if (d.hasUsername()) d.username_ = inside.readTAString();
        // Whatever follows the known fields, such as those of bits unknown here.
        d.futureExpansionData_ = inside.readAllAsData();
        return d;
    } catch (const std::exception& e) {
        VLOG_DEBUG("Exception occurred while reading TAMO_PARTIAL_FILE_CLIENT_DATA. (%@)", e.what());
        return std::nullopt;
    }
}
