// Declared message fields: the wire forms of the fields messages carry, and
// TADeclaredMessage, which encodes, decodes and describes a message class
// from the one list of its fields (see TAMessage.h for a class written so).
//
// A wire form is a struct with
//   using Value = ...;                          the member type it reads and writes
//   static Value read(TADataCursor&);           raises TAException when the bytes hold no valid value
//   static void write(Bytes&, const Value&);    or bool: false when the value cannot be sent
//   static std::string describe(const Value&);  for descriptions and logs
// A write that answers false leaves the whole message without a payload
// (which the receiving decoder refuses): a list with more items than its
// count field holds, an item without a record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/QSBytes.h"
#include "foundation/QSFormat.h"
#include "protocol/TADataCursor.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessage.h"

namespace TAMessageFields {

// Most items one count field of a path list can announce.
inline constexpr std::size_t kMaxPathListCount = 0xFFFF;

// A path as requests carry it: non-empty, at most kTAMaxPathLength bytes,
// UTF-8 and without NUL (which would cut the path short at the system call
// and name another item). Raises TADataCursorInvalidDataException.
std::string readPath(TADataCursor& cursor);
// The same without the length maximum (the advisories' paths).
std::string readUnboundedPath(TADataCursor& cursor);

}  // namespace TAMessageFields

namespace TAField {

// Fixed-width integers, big-endian.
template <typename T>
struct Integer {
    using Value = T;
    static T read(TADataCursor& c) {
        if constexpr (std::is_same_v<T, std::int8_t>) return c.readTASInt1();
        else if constexpr (std::is_same_v<T, std::uint16_t>) return c.readTAUInt2();
        else if constexpr (std::is_same_v<T, std::int32_t>) return c.readTASInt4();
        else if constexpr (std::is_same_v<T, std::uint32_t>) return c.readTAUInt4();
        else static_assert(sizeof(T) == 0, "no wire form for this integer");
    }
    static void write(Bytes& out, T v) {
        if constexpr (std::is_same_v<T, std::int8_t>) TADataWriter::appendChar(out, v);
        else if constexpr (std::is_same_v<T, std::uint16_t>) TADataWriter::appendUnsignedShort(out, v);
        else if constexpr (std::is_same_v<T, std::int32_t>) TADataWriter::appendLong(out, v);
        else TADataWriter::appendUnsignedLong(out, v);
    }
    static std::string describe(T v) { return std::to_string(v); }
};
using SInt8 = Integer<std::int8_t>;
using UInt16 = Integer<std::uint16_t>;  // also request identifiers
using SInt32 = Integer<std::int32_t>;
using UInt32 = Integer<std::uint32_t>;

// One byte, 1 for true; any non-zero byte reads as true.
struct Flag {
    using Value = bool;
    static bool read(TADataCursor& c) { return c.readTAUInt1() != 0; }
    static void write(Bytes& out, bool v) { TADataWriter::appendUnsignedChar(out, v ? 1 : 0); }
    static std::string describe(bool v) { return v ? "YES" : "NO"; }
};

// The variable-length integer.
struct VarInt {
    using Value = std::uint64_t;
    static std::uint64_t read(TADataCursor& c) { return c.readTAVariableInt(); }
    static void write(Bytes& out, std::uint64_t v) { TADataWriter::appendTAVariableInt(out, v); }
    static std::string describe(std::uint64_t v) { return std::to_string(v); }
};

// Milliseconds since 1970; no date is written as 0 and reads back as the epoch.
struct Date {
    using Value = std::optional<TADate>;
    static Value read(TADataCursor& c) { return c.readTADate(); }
    static void write(Bytes& out, const Value& v) { TADataWriter::appendTADate(out, v); }
    static std::string describe(const Value& v);
};

// A 2-byte-length string that must be UTF-8; it may be empty.
struct Text {
    using Value = std::string;
    static std::string read(TADataCursor& c);
    static void write(Bytes& out, const std::string& v) { TADataWriter::appendTAString(out, v); }
    static std::string describe(const std::string& v) { return v; }
};

// The same, not empty and at most kTAMaxPathLength bytes.
struct NonEmptyText : Text {
    static std::string read(TADataCursor& c) { return c.readTAStringNonNullWithMax(kTAMaxPathLength); }
};

// A path as requests carry it (TAMessageFields::readPath).
struct Path : Text {
    static std::string read(TADataCursor& c) { return TAMessageFields::readPath(c); }
};

// A path without the length maximum (TAMessageFields::readUnboundedPath).
struct UnboundedPath : Text {
    static std::string read(TADataCursor& c) { return TAMessageFields::readUnboundedPath(c); }
};

// Refuses 0, which no valid value of the field is.
template <typename Form>
struct NonZero : Form {
    static typename Form::Value read(TADataCursor& c) {
        auto v = Form::read(c);
        if (v == 0) throw TADataCursorInvalidDataException("Invalid data. (illegitimate zero value)");
        return v;
    }
};

// A count in the form `Count`, then that many items in the form `Item`. A
// count below 1 reads no items. A list with more items than the count can
// hold is not sent; an absent list (std::optional) is not sent either.
template <typename Count, typename Item>
struct List {
    using Value = std::vector<typename Item::Value>;
    static Value read(TADataCursor& c) {
        const auto count = Count::read(c);
        Value items;
        // No reserve from the count: the peer's count is only as good as
        // the items that actually follow.
        for (decltype(+count) i = 0; i < count; ++i) items.push_back(Item::read(c));
        return items;
    }
    [[nodiscard]] static bool write(Bytes& out, const Value& items) {
        using CountValue = typename Count::Value;
        if (items.size() > static_cast<std::size_t>(std::numeric_limits<CountValue>::max())) return false;
        Count::write(out, static_cast<CountValue>(items.size()));
        for (const auto& item : items) Item::write(out, item);
        return true;
    }
    [[nodiscard]] static bool write(Bytes& out, const std::optional<Value>& items) { return items && write(out, *items); }
    static std::string describe(const Value& items) {
        // A few items are enough to recognise a list in a log line.
        constexpr std::size_t kShown = 8;
        std::string out = "[";
        for (std::size_t i = 0; i < std::min(items.size(), kShown); ++i)
            out += (i ? ", " : "") + Item::describe(items[i]);
        if (items.size() > kShown) out += qsFormat(", ... (%u in all)", items.size());
        return out + "]";
    }
    static std::string describe(const std::optional<Value>& items) { return items ? describe(*items) : "(none)"; }
};

// The path lists of requests: a 2-byte count, then the paths.
using PathList = List<UInt16, Path>;

// One declared field: the member it lives in, its wire form and its name in
// descriptions. Made with TADeclaredMessage::field.
template <typename Form, typename Owner, typename T>
struct Declaration {
    T Owner::*member;
    const char* name;
};

}  // namespace TAField

// The base of a message class with a fixed type id (Derived::kType) and
// payload limit (Derived::kLengthLimit). When Derived declares its fields
//   static constexpr auto fields() { return std::tuple{field<Form>(&Derived::member_, "name"), ...}; }
// in wire order, the payload is exactly those fields: serialize() writes
// them (no payload when one cannot be sent), deserialize() reads them (any
// TAException fails the decode; trailing bytes are ignored) and
// description() shows them after the base's "<Class 0x... (type N)". A
// subclass with more fields lists its base's first with std::tuple_cat.
// `Base` is TAMessage or the message class this one extends.
template <typename Derived, typename Base = TAMessage>
class TADeclaredMessage : public Base {
public:
    TADeclaredMessage() : Base(Derived::kType) {}

    std::uint32_t maxMessageLength() const override { return Derived::kLengthLimit; }

    Bytes serialize() const override {
        if constexpr (hasFields()) {
            const auto& self = static_cast<const Derived&>(*this);
            Bytes payload;
            const bool sendable =
                std::apply([&](const auto&... f) { return (writeField(payload, self, f) && ...); }, Derived::fields());
            return sendable ? payload : Bytes{};
        } else {
            return Base::serialize();
        }
    }

    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override {
        if constexpr (hasFields()) {
            auto& self = static_cast<Derived&>(*this);
            return TAMessage::decodeWith(payload, [&](TADataCursor& c) {
                std::apply([&](const auto&... f) { (readField(c, self, f), ...); }, Derived::fields());
            });
        } else {
            return Base::deserialize(payload, type);
        }
    }

    std::string description() const override {
        if constexpr (hasFields()) {
            const auto& self = static_cast<const Derived&>(*this);
            std::string out = qsFormat("<%@ %p (type %d)", this->className(), static_cast<const void*>(this), this->type());
            const char* separator = " ";
            std::apply([&](const auto&... f) { ((out += separator + describeField(self, f), separator = ", "), ...); },
                       Derived::fields());
            return out + ">";
        } else {
            return Base::description();
        }
    }

protected:
    // For classes that are extended under other type ids.
    explicit TADeclaredMessage(std::int16_t type) : Base(type) {}

    template <typename Form, typename Owner, typename T>
    static constexpr TAField::Declaration<Form, Owner, T> field(T Owner::*member, const char* name) {
        return {member, name};
    }

private:
    static constexpr bool hasFields() {
        return requires { Derived::fields(); };
    }

    template <typename Form, typename Owner, typename T>
    static bool writeField(Bytes& out, const Derived& self, const TAField::Declaration<Form, Owner, T>& f) {
        const T& value = self.*f.member;
        if constexpr (std::is_void_v<decltype(Form::write(out, value))>) {
            Form::write(out, value);
            return true;
        } else {
            return Form::write(out, value);
        }
    }

    template <typename Form, typename Owner, typename T>
    static void readField(TADataCursor& c, Derived& self, const TAField::Declaration<Form, Owner, T>& f) {
        self.*f.member = Form::read(c);
    }

    template <typename Form, typename Owner, typename T>
    static std::string describeField(const Derived& self, const TAField::Declaration<Form, Owner, T>& f) {
        return std::string(f.name) + ": " + Form::describe(self.*f.member);
    }
};
