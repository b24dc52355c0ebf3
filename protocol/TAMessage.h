// Base of every protocol message: a typed request, reply or notice that
// encodes its fields into a payload and decodes a received one.
//
// Writing a message class (one class per file, named after it):
//   class G_PING_MSG : public TAMessage {
//   public:
//       G_PING_MSG() : TAMessage(306) {}
//       Bytes serialize() const override;                 // fields, in order
//       bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override {
//           return decodeWith(payload, [&](TADataCursor& c) { timestamp1_ = c.readTADate(); ... });
//       }
//   };
//   // in G_PING_MSG.cpp:
//   TA_REGISTER_MESSAGE_CLASS(G_PING_MSG);
// Registration puts the class in the by-name registry that the client's
// and the agent's type maps look their classes up in (TAMessageFactory.h).
//
// Received messages are made by a type map (TAMessageFactory) and shared
// (std::shared_ptr): the task that owns the request, observers of receipt
// notifications. A message is used by one thread at a time.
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
    virtual bool isWarningMessage() const { return false; }
    virtual bool isSuccessMessage() const { return false; }
    virtual bool isCancelMessage() const { return false; }
    std::int32_t errorCode() const { return 0; }
    virtual std::optional<std::string> errorString() const { return std::nullopt; }
    virtual std::optional<std::string> warningString() const { return std::nullopt; }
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
