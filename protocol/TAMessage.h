// Base of every protocol message: a typed request, reply or notice that
// encodes its fields into a payload and decodes a received one.
//
// Writing a message class: derive from TADeclaredMessage
// (TAMessageFields.h), give the class its type id as kType (and
// kLengthLimit when it lifts the payload limit), and declare its fields
// once, in wire order; encode, decode and description follow from that:
//   class G_PING_MSG : public TADeclaredMessage<G_PING_MSG> {
//   public:
//       static constexpr std::int16_t kType = 306;
//       static constexpr auto fields() {
//           return std::tuple{field<TAField::Date>(&G_PING_MSG::timestamp1_, "timestamp1"),
//                             field<TAField::Date>(&G_PING_MSG::timestamp2_, "timestamp2")};
//       }
//   private:
//       std::optional<TADate> timestamp1_, timestamp2_;
//   };
// A payload that is no plain sequence of fields (records up to the end of
// the payload, two lists under one count) keeps its own serialize() and
// deserialize(), with a comment saying why. A new class also gets its row
// in the table of every class and in the type map of each side that
// receives it (TAMessageFactory.h).
//
// Classes live in families, one header per family (TAControlMessages.h,
// TAFileOperationMessages.h, TAFileItemMessages.h, TATransferMessages.h,
// TASearchMessages.h): each class is a short declaration, and a family's
// classes share their field forms and are read together. A class that
// stands alone (the greeting, the conflict prompt) has its own file.
//
// Received messages are made by a type map (TAMessageFactory.h), a table
// of rows built from the classes themselves, and shared (std::shared_ptr):
// the task that owns the request, observers of receipt notifications. A
// message is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TADataCursor.h"

class TAMessage {
public:
    // Largest payload of an ordinary message: what one request may make the
    // receiver hold in memory.
    static constexpr std::uint32_t kMaxMessageLength = 0x20000;
    // The lifted limit of messages that carry open-ended lists.
    static constexpr std::uint32_t kUnlimitedMessageLength = 0x7FFFFFFF;
    // The limit of this class; classes that carry open-ended lists redeclare
    // it as kUnlimitedMessageLength. Type maps read it from the class.
    static constexpr std::uint32_t kLengthLimit = kMaxMessageLength;

    TAMessage() = default;
    explicit TAMessage(std::int16_t type) : type_(type) {}
    virtual ~TAMessage() = default;

    // Builds a received message in place: stores `type` (the type it arrived
    // with, whatever the class's own), refuses a payload longer than
    // maxMessageLength() with a logged warning, then deserializes. False when
    // the payload is refused or does not decode.
    bool initWithType(std::int16_t type, std::span<const std::uint8_t> payload);

    virtual std::uint32_t maxMessageLength() const { return kMaxMessageLength; }

    std::int16_t type() const { return type_; }
    void setType(std::int16_t type) { type_ = type; }
    // Unique id of the connection the message arrived on.
    std::int32_t connectionId() const { return connectionId_; }
    void setConnectionId(std::int32_t v) { connectionId_ = v; }
    // The request the message belongs to; 0: none.
    std::uint16_t requestId() const { return requestId_; }
    void setRequestId(std::uint16_t v) { requestId_ = v; }
    // Send priority handed to the sending multiplexer.
    std::int32_t priority() const { return priority_; }
    void setPriority(std::int32_t v) { priority_ = v; }

    // The payload; empty for none. The base has no fields.
    virtual Bytes serialize() const { return {}; }
    // Reads the payload's fields; false when it does not decode. Never
    // throws. The base stores the type and accepts only an empty payload.
    virtual bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type);

    virtual bool isFailureMessage() const { return false; }
    virtual bool isSuccessMessage() const { return false; }
    virtual bool isCancelMessage() const { return false; }
    virtual std::optional<std::string> errorString() const { return std::nullopt; }
    // Shown by the sending task as its name and details when answered.
    virtual std::optional<std::string> humanReadableName() const { return std::nullopt; }
    virtual std::optional<std::string> humanReadableDetails() const { return std::nullopt; }

    // "<ClassName 0x... (type N)>"
    virtual std::string description() const;
    std::string className() const;

protected:
    // Runs `read` over the payload with a TADataCursor; any TAException it
    // raises (a field past the end, invalid data) makes the decode fail.
    // Bytes left after the last field are ignored.
    static bool decodeWith(std::span<const std::uint8_t> payload, const std::function<void(TADataCursor&)>& read);

private:
    std::int16_t type_ = 0;
    std::int32_t connectionId_ = 0;
    std::uint16_t requestId_ = 0;
    std::int32_t priority_ = 0;
};
