/*
 * Registers the control message classes and converts the fields of those that carry more than a
 * request id to and from payload bytes. Each serialize and its deserialize must agree on field
 * order, since the payload is read strictly from front to back. Decoding goes through decodeWith,
 * which hands the field reads a cursor.
 */
#include "protocol/TAControlMessages.h"

#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"

TA_REGISTER_MESSAGE_CLASS(SC_GENERIC_SUCCESS_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_GENERIC_SUCCESS_MSG);
TA_REGISTER_MESSAGE_CLASS(G_CANCEL_REQUEST_MSG);
TA_REGISTER_MESSAGE_CLASS(G_FAIL_REQUEST_MSG);
TA_REGISTER_MESSAGE_CLASS(G_PERCENT_COMPLETE_MSG);
TA_REGISTER_MESSAGE_CLASS(G_DID_CANCEL_REQUEST_MSG);
TA_REGISTER_MESSAGE_CLASS(G_UNABLE_TO_SEND_FILE_MSG);
TA_REGISTER_MESSAGE_CLASS(G_PING_MSG);

Bytes G_FAIL_REQUEST_MSG::serialize() const {
    Bytes payload = TARequestIdContainerMessage::serialize();
    TADataWriter::appendTAString(payload, errorString_);
    return payload;
}

bool G_FAIL_REQUEST_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        // The base class's serialize wrote this id, but it is read here directly so that one
        // cursor runs on into the text. A change to the base layout has to be repeated here.
        setContainedRequestId(c.readTARequestId());
        auto text = c.readTAString();
        // Only absent text is refused; an empty string passes this check.
        if (!text) throw TADataCursorInvalidDataException("Invalid data. (failure text is not UTF-8)");
        errorString_ = *text;
    });
}

Bytes G_PERCENT_COMPLETE_MSG::serialize() const {
    Bytes payload;
    TADataWriter::appendChar(payload, percent_);
    return payload;
}

bool G_PERCENT_COMPLETE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { percent_ = c.readTASInt1(); });
}

Bytes G_UNABLE_TO_SEND_FILE_MSG::serialize() const {
    Bytes payload;
    TADataWriter::appendTAString(payload, path_);
    TADataWriter::appendTAString(payload, reason_);
    return payload;
}

bool G_UNABLE_TO_SEND_FILE_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        path_ = TAMessageFields::readPath(c);
        // The reason is bounded by the path length constant, although it is plain text.
        reason_ = c.readTAStringNonNullWithMax(kTAMaxPathLength);
    });
}

Bytes G_PING_MSG::serialize() const {
    Bytes payload;
    // Both dates are passed on even when unset, so timestamp2 is still read second.
    TADataWriter::appendTADate(payload, timestamp1_);
    TADataWriter::appendTADate(payload, timestamp2_);
    return payload;
}

bool G_PING_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        timestamp1_ = c.readTADate();
        timestamp2_ = c.readTADate();
    });
}
