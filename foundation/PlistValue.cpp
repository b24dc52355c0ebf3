/*
 * Implements a tagged value over a variant, with exact readings, lenient conversions and a text
 * rendering. The exact readings look only at the alternative held; the lenient ones try those
 * first and then fall back to booleans and to parsing strings by their leading characters. Which
 * integer alternative holds a number is settled when it is stored, and type, equality and the
 * readings rely on that choice. The rendering walks nested dictionaries and arrays recursively.
 */
#include "foundation/PlistValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

// Reads an integer from the leading characters of a text, as the
// platform's string values do: blanks, a sign, then digits.
std::int64_t leadingInteger(const std::string& s) {
    // Text without leading digits gives 0, and anything after the digits is ignored.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = s[i] - '0';
        // Tests before multiplying, so v never overflows. With v at 922337203685477580, a next
        // digit of 7 still fits and gives the maximum, while 8 exceeds the limit and the result
        // saturates by sign.
        if (v > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

// Leaves simple words bare and puts the rest in quotes, with quotes, backslashes and newlines
// escaped. Bytes from 0x80 up count as simple, so UTF-8 letters stay readable.
std::string quoted(const std::string& s) {
    // An empty string is quoted, or it would vanish from the output.
    bool plain = !s.empty();
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c >= 0x80)) plain = false;
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Appends to out so that nested values build one string. Every dictionary entry ends in a
// semicolon, the last included, as in {a = 1; }, while array elements are only separated, as in
// (1, 2).
void describe(const PlistValue& v, std::string& out) {
    if (auto d = v.asDictionary()) {
        out += "{";
        for (const auto& [k, val] : *d) {
            out += quoted(k) + " = ";
            describe(val, out);
            out += "; ";
        }
        out += "}";
    } else if (auto a = v.asArray()) {
        out += "(";
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i) out += ", ";
            describe((*a)[i], out);
        }
        out += ")";
    } else if (auto s = v.asString()) {
        out += quoted(*s);
    } else if (auto data = v.asData()) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "<";
        for (std::size_t i = 0; i < data->size(); ++i) {
            // Groups the hex digits by four bytes: 01 02 03 04 05 becomes <01020304 05>.
            if (i && i % 4 == 0) out += ' ';
            out += hex[(*data)[i] >> 4];
            out += hex[(*data)[i] & 15];
        }
        out += ">";
    } else if (auto uid = v.asUID()) {
        out += "<CFKeyedArchiverUID " + std::to_string(uid->value) + ">";
    } else if (auto date = v.asDate()) {
        // floor keeps times before 1970 in the right second: -0.5 becomes -1, which is 23:59:59 of
        // the day before, where a plain cast would give 0.
        double secs = std::floor(date->secondsSince2001 + PlistDate::kSecondsFrom1970To2001);
        std::time_t t = static_cast<std::time_t>(secs);
        std::tm tm{};
        char buf[64];
        if (std::isfinite(secs) && gmtime_r(&t, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm))
            out += buf;
        else
            out += "(invalid date)";
    } else if (auto b = v.booleanValue()) {
        out += *b ? "1" : "0";
    } else if (auto u = v.unsignedValue(); u && !v.integerValue()) {
        // Reached only above INT64_MAX: unsignedValue also answers for non-negative int64 values,
        // which the integerValue test leaves to the next branch.
        out += std::to_string(*u);
    } else if (auto i = v.integerValue()) {
        out += std::to_string(*i);
    } else if (auto r = v.realValue()) {
        // realValue converts integers too, so this branch must follow theirs; otherwise 2^53 + 1
        // would print as 2^53.
        char buf[64];
        // Writes the shortest digits that read back as the same double, without a terminator,
        // hence the append up to res.ptr. A real 2.0 prints as 2, like an integer.
        auto res = std::to_chars(buf, buf + sizeof buf, *r);
        out.append(buf, res.ptr);
    }
}

}  // namespace

PlistDate PlistDate::fromTimePoint(std::chrono::system_clock::time_point t) {
    // Anything finer than a microsecond is dropped here.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    return {static_cast<double>(us) / 1e6 - kSecondsFrom1970To2001};
}

PlistDate PlistDate::fromMillisecondsSince1970(std::int64_t ms) {
    return {static_cast<double>(ms) / 1000.0 - kSecondsFrom1970To2001};
}

std::chrono::system_clock::time_point PlistDate::timePoint() const {
    // A double of this size cannot hold most microsecond fractions exactly. Rounding recovers the
    // intended count, where truncating could land one lower.
    double us = std::round((secondsSince2001 + kSecondsFrom1970To2001) * 1e6);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(static_cast<std::int64_t>(us))));
}

std::int64_t PlistDate::millisecondsSince1970() const {
    return static_cast<std::int64_t>(std::llround((secondsSince2001 + kSecondsFrom1970To2001) * 1000.0));
}

PlistValue::PlistValue(PlistDictionary d) : v_(std::move(d)) {}
PlistValue::PlistValue(PlistArray a) : v_(std::move(a)) {}
PlistValue::PlistValue(std::string s) : v_(std::move(s)) {}
// Without this overload a string literal would convert to bool, since a pointer's built-in
// conversion wins over one to std::string. The pointer must not be null.
PlistValue::PlistValue(const char* s) : v_(std::string(s)) {}
PlistValue::PlistValue(bool b) : v_(b) {}
PlistValue::PlistValue(double d) : v_(d) {}
PlistValue::PlistValue(PlistDate d) : v_(d) {}
PlistValue::PlistValue(Bytes data) : v_(std::move(data)) {}
PlistValue::PlistValue(PlistUID uid) : v_(uid) {}
PlistValue::PlistValue(const PlistValue& other) = default;
PlistValue::PlistValue(PlistValue&& other) noexcept = default;
PlistValue& PlistValue::operator=(const PlistValue& other) = default;
PlistValue& PlistValue::operator=(PlistValue&& other) noexcept = default;
PlistValue::~PlistValue() = default;

void PlistValue::setSigned(std::int64_t i) { v_ = i; }

void PlistValue::setUnsigned(std::uint64_t u) {
    // Variant equality compares the alternative before the number, so an unsigned 5 left as uint64
    // would differ from a signed 5.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        v_ = static_cast<std::int64_t>(u);
    else
        v_ = u;
}

PlistType PlistValue::type() const {
    // The cases follow the order of the alternatives in v_'s declaration; reordering or inserting
    // one there means renumbering here. Both integer alternatives report the same type.
    switch (v_.index()) {
    case 0: return PlistType::dictionary;
    case 1: return PlistType::array;
    case 2: return PlistType::string;
    case 3:
    case 4: return PlistType::integer;
    case 5: return PlistType::real;
    case 6: return PlistType::boolean;
    case 7: return PlistType::date;
    case 8: return PlistType::data;
    default: return PlistType::uid;
    }
}

// Empty for integers above INT64_MAX, because those are held as uint64.
std::optional<std::int64_t> PlistValue::integerValue() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<std::uint64_t> PlistValue::unsignedValue() const {
    if (auto u = std::get_if<std::uint64_t>(&v_)) return *u;
    if (auto i = std::get_if<std::int64_t>(&v_); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

std::optional<bool> PlistValue::booleanValue() const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

// Integers beyond 2^53 may round. Booleans give nothing here, so the lenient readings test for
// them separately.
std::optional<double> PlistValue::realValue() const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (auto u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
    return std::nullopt;
}

bool PlistValue::boolValue() const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    if (auto s = std::get_if<std::string>(&v_)) {
        // The platform's rule: Y, y, T, t or a non-zero digit after blanks,
        // signs and zeros means true.
        std::size_t i = 0;
        while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t' || (*s)[i] == '\n')) ++i;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
        while (i < s->size() && (*s)[i] == '0') ++i;
        // Only blanks, a sign and zeros were found, or the string is empty. For example, "-0012"
        // stops at 1 and is true, while "0.5" stops at the point and is false.
        if (i >= s->size()) return false;
        char c = (*s)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    if (auto r = realValue()) return *r != 0;
    return false;
}

std::int64_t PlistValue::longLongValue() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
    // Keeps the bits rather than saturating: 2^64-1 reads as -1.
    if (auto u = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*u);
    if (auto d = std::get_if<double>(&v_)) {
        if (std::isnan(*d)) return 0;
        // These bounds lie just inside 2^63, about 9.223e18, so the cast below stays in range;
        // reals at or past them give the int64 limits. NaN passes neither comparison and is
        // handled first.
        if (*d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto s = std::get_if<std::string>(&v_)) return leadingInteger(*s);
    return 0;
}

double PlistValue::doubleValue() const {
    if (auto r = realValue()) return *r;
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto s = std::get_if<std::string>(&v_)) {
        const char* begin = s->c_str();
        while (*begin == ' ' || *begin == '\t' || *begin == '\n') ++begin;
        // from_chars accepts a minus sign but no plus, so the plus is skipped by hand.
        if (*begin == '+') ++begin;
        double d = 0;
        // The result code is not needed: when no number is found, or it is out of range, d keeps
        // its 0.
        std::from_chars(begin, s->c_str() + s->size(), d);
        return d;
    }
    return 0;
}

// The pointer refers into this value's own dictionary, so it is valid only until that entry is
// erased or the value is reassigned or destroyed.
const PlistValue* PlistValue::objectForKey(const std::string& key) const {
    auto d = asDictionary();
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

std::string PlistValue::description() const {
    std::string out;
    describe(*this, out);
    return out;
}
