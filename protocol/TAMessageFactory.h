// A type map: which message class a received type id decodes as. The
// application's map is TAClientMessageFactory; the agent builds its own
// from its table. A map is a table of {type, class name}; the classes come
// from TAMessageClassRegistry, and a type that is not in the table, or
// whose class is not built into the program, decodes as TAUnknownMessage.
// Immutable after construction: safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/TAMessage.h"
#include "protocol/TAMessageClassRegistry.h"

struct TAMessageTypeMapEntry {
    std::int16_t type;
    std::string className;
};

class TAMessageFactory {
public:
    explicit TAMessageFactory(std::vector<TAMessageTypeMapEntry> table);

    // The class a received `type` is decoded with.
    const TAMessageClass& classForType(std::int16_t type) const;
    // A new message of that class built from the payload
    // (TAMessage::initWithType); nothing when the payload is longer than the
    // class's limit or does not decode.
    std::shared_ptr<TAMessage> messageWithType(std::int16_t type, std::span<const std::uint8_t> payload) const;
    std::uint32_t maxMessageLengthForType(std::int16_t type) const { return classForType(type).maxMessageLength; }

    // The table as given, so tests can walk every type.
    const std::vector<TAMessageTypeMapEntry>& table() const { return table_; }

private:
    std::vector<TAMessageTypeMapEntry> table_;
    std::map<std::int16_t, std::string> classNameByType_;
};

// The application's map from received types to classes.
class TAClientMessageFactory {
public:
    static const TAMessageFactory& shared();
    static const TAMessageClass& classForType(std::int16_t type) { return shared().classForType(type); }
    static std::shared_ptr<TAMessage> messageWithType(std::int16_t type, std::span<const std::uint8_t> payload) {
        return shared().messageWithType(type, payload);
    }
};
