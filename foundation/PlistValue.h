// One property-list value: what user defaults, shortcut files and every
// stored property list of Tamo are made of. A value is a dictionary, an
// array, a string (UTF-8), an integer, a real, a boolean, a date or data.
//
// Integers are signed 64-bit; values from 2^63 to 2^64-1, which other
// writers (CoreFoundation, Python's plistlib) store as 128-bit integers, are
// kept as unsigned 64-bit so they survive a round trip. A non-negative value
// that fits in int64 is always held as int64, whatever it was built from, so
// equal numbers compare equal.
//
// Dates are held exactly as both property-list formats store them: seconds
// (a double) since 2001-01-01 00:00:00 UTC. PlistDate converts to and from
// std::chrono::system_clock and milliseconds since 1970.
//
// Values are plain values: copying copies the whole tree. Not thread-safe;
// share them between threads only as const.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/QSBytes.h"

class PlistValue;

// Keys are kept sorted by their bytes, which is also the order written.
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;

struct PlistDate {
    // Seconds between 1970-01-01 and 2001-01-01, the two epochs in play.
    static constexpr double kSecondsFrom1970To2001 = 978307200.0;

    double secondsSince2001 = 0;

    static PlistDate fromTimePoint(std::chrono::system_clock::time_point t);
    static PlistDate fromMillisecondsSince1970(std::int64_t ms);
    static PlistDate now() { return fromTimePoint(std::chrono::system_clock::now()); }
    std::chrono::system_clock::time_point timePoint() const;
    // Rounded to the nearest millisecond.
    std::int64_t millisecondsSince1970() const;

    friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

// An object reference inside a keyed archive ("$objects" index).
struct PlistUID {
    std::uint64_t value = 0;
    friend bool operator==(const PlistUID&, const PlistUID&) = default;
};

enum class PlistType { dictionary, array, string, integer, real, boolean, date, data, uid };

class PlistValue {
public:
    // A default value is an empty dictionary, the usual root of a property list.
    PlistValue() = default;
    // The constructors, copies and destructor live in PlistValue.cpp: inlined
    // into callers, g++ 12 mistakes the variant's inactive members for
    // uninitialized reads (-Wmaybe-uninitialized) wherever values are built
    // from initializer lists.
    PlistValue(PlistDictionary d);
    PlistValue(PlistArray a);
    PlistValue(std::string s);
    PlistValue(const char* s);
    PlistValue(bool b);
    PlistValue(double d);
    PlistValue(PlistDate d);
    PlistValue(Bytes data);
    PlistValue(PlistUID uid);
    // Every integer type lands in int64, or in uint64 above INT64_MAX.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    PlistValue(T i) {
        if constexpr (std::is_signed_v<T>) {
            setSigned(static_cast<std::int64_t>(i));
        } else {
            setUnsigned(static_cast<std::uint64_t>(i));
        }
    }
    PlistValue(const PlistValue& other);
    PlistValue(PlistValue&& other) noexcept;
    PlistValue& operator=(const PlistValue& other);
    PlistValue& operator=(PlistValue&& other) noexcept;
    ~PlistValue();

    PlistType type() const;
    bool isDictionary() const { return std::holds_alternative<PlistDictionary>(v_); }
    bool isArray() const { return std::holds_alternative<PlistArray>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isInteger() const {
        return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_);
    }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isBoolean() const { return std::holds_alternative<bool>(v_); }
    bool isDate() const { return std::holds_alternative<PlistDate>(v_); }
    bool isData() const { return std::holds_alternative<Bytes>(v_); }
    bool isUID() const { return std::holds_alternative<PlistUID>(v_); }

    // Typed views: nullptr when the value is of another type.
    const PlistDictionary* asDictionary() const { return std::get_if<PlistDictionary>(&v_); }
    PlistDictionary* asDictionary() { return std::get_if<PlistDictionary>(&v_); }
    const PlistArray* asArray() const { return std::get_if<PlistArray>(&v_); }
    PlistArray* asArray() { return std::get_if<PlistArray>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const Bytes* asData() const { return std::get_if<Bytes>(&v_); }
    const PlistDate* asDate() const { return std::get_if<PlistDate>(&v_); }
    const PlistUID* asUID() const { return std::get_if<PlistUID>(&v_); }

    // Exact readings: empty unless the value is of that type (and, for
    // integers, fits the answer's range).
    std::optional<std::int64_t> integerValue() const;
    std::optional<std::uint64_t> unsignedValue() const;
    std::optional<bool> booleanValue() const;
    // Integers and reals as a double; empty for other types.
    std::optional<double> realValue() const;

    // Lenient readings in the manner of the platform's number and string
    // values: booleans and numbers convert; strings are read by their
    // leading characters ("YES", "true", "1" → true; "42abc" → 42).
    // Anything else answers false or 0.
    bool boolValue() const;
    std::int64_t longLongValue() const;
    double doubleValue() const;

    // Dictionary lookup: nullptr when the value is no dictionary or has no
    // such key.
    const PlistValue* objectForKey(const std::string& key) const;

    // A readable rendering for logs and descriptions (not a storage format).
    std::string description() const;

    friend bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

private:
    void setSigned(std::int64_t i);
    void setUnsigned(std::uint64_t u);

    std::variant<PlistDictionary, PlistArray, std::string, std::int64_t, std::uint64_t, double, bool, PlistDate,
                 Bytes, PlistUID>
        v_;
};
