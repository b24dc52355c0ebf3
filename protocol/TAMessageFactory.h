// A type map: which message class a received type id decodes as. A map is
// a compile-time table of rows made from the classes themselves,
//   taMessageClass<G_PING_MSG>("G_PING_MSG")
// each giving the class's own type, its name, its payload limit and a
// maker, so a class that does not exist is a compile error and a type
// listed twice or out of order fails the table's static_assert
// (taIsMessageTable). A type missing from the table decodes as
// TAUnknownMessage. The application's map is TAClientMessageFactory, the
// agent's TAServerMessageFactory (TamoTool). Immutable: safe from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "protocol/TAMessage.h"

struct TAMessageClass {
    std::int16_t type;                   // the class's own type id (kType)
    std::string_view name;               // the class's name
    std::uint32_t maxMessageLength;      // its payload limit (kLengthLimit)
    std::shared_ptr<TAMessage> (*make)();  // a new, empty instance
};

template <typename T>
constexpr TAMessageClass taMessageClass(std::string_view name) {
    return {T::kType, name, T::kLengthLimit, []() -> std::shared_ptr<TAMessage> { return std::make_shared<T>(); }};
}

// True when the rows' types rise strictly: each type once, so lookups may bisect.
constexpr bool taIsMessageTable(std::span<const TAMessageClass> rows) {
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].type >= rows[i].type) return false;
    return true;
}

class TAMessageFactory {
public:
    // `rows` must pass taIsMessageTable and outlive the map (tables are
    // constexpr arrays of static storage).
    constexpr explicit TAMessageFactory(std::span<const TAMessageClass> rows) : rows_(rows) {}

    // The row a received `type` is decoded with; TAUnknownMessage's when
    // the table has none.
    const TAMessageClass& classForType(std::int16_t type) const;
    // A new message of that class built from the payload: nothing when the
    // payload is longer than the class's limit (logged) or does not decode.
    std::shared_ptr<TAMessage> messageWithType(std::int16_t type, std::span<const std::uint8_t> payload) const;
    std::uint32_t maxMessageLengthForType(std::int16_t type) const { return classForType(type).maxMessageLength; }

    // The rows, so tests can walk every type.
    std::span<const TAMessageClass> table() const { return rows_; }

    // Every message class of the protocol under its own type: how much one
    // incoming stream of a type may gather (TAMultiplexer), and what the
    // decoder tests walk.
    static const TAMessageFactory& allClasses();

private:
    std::span<const TAMessageClass> rows_;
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
