// The XML property-list format, version 1.0. The reader is a small parser
// of the subset property lists use: a prolog, comments, the plist elements,
// character and entity references and CDATA sections, in UTF-8.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/QSDataCursor.h"
#include "foundation/QSPropertyListInternal.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSUTF8.h"

namespace qs::plist {
namespace {

// Being noreturn, it lets readValue end on an unknown element without a return statement.
[[noreturn]] void damaged(const std::string& why) { throw ParseError{why}; }

// A letter's index is its six-bit value. The reader searches this table and the writer indexes it,
// so the order must not change.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Base64 lines in <data> are cut at this width, as other writers do.
constexpr std::size_t kBase64LineLength = 68;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts a leap day last in its
    // year. 1970-01-01 thus becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 *
    // 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Rounds down for negative years too: -1 falls in era -1 with yoe 399, so yoe stays within 0
    // to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before each month: 0, 31, 61, 92
    // and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same eras of 146097 days and years starting in March. Day
// 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January, and the last line
// moves the year from 1969 to 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the era's
    // final day, 146096, which would otherwise come out as year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// A recursive-descent parser with one cursor, pos_, that each method leaves just past what it
// consumed. It reads the caller's bytes in place, so they must outlive the reader; failures leave
// through damaged(), and no partial value is returned.
class XMLReader {
public:
    explicit XMLReader(std::span<const std::uint8_t> data)
        : s_(reinterpret_cast<const char*>(data.data()), data.size()) {}

    // Accepts a value wrapped in <plist> or a bare value element. Exactly one value is allowed: a
    // second one in the wrapper fails the </plist> check, and one after a bare value fails the
    // end-of-input check.
    PlistValue read() {
        if (s_.size() >= 2 && ((s_[0] == '\xFE' && s_[1] == '\xFF') || (s_[0] == '\xFF' && s_[1] == '\xFE')))
            damaged("UTF-16 XML property lists are not supported");
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipMisc();
        // Empty input, or input of nothing but comments and white space, also ends here.
        if (!startsWith("<")) damaged("not a property list");
        Tag tag = readTag();
        PlistValue v;
        if (tag.name == "plist") {
            if (tag.selfClosing) damaged("empty plist element");
            skipMisc();
            // For <plist></plist> this tag is the closing one, which readValue refuses.
            v = readValue(readTag(), 0);
            skipMisc();
            Tag end = readTag();
            if (!end.closing || end.name != "plist") damaged("expected </plist>");
        } else {
            v = readValue(tag, 0);
        }
        skipMisc();
        if (pos_ != s_.size()) damaged("text after the property list");
        return v;
    }

private:
    // closing and selfClosing are never both set, as readTag refuses such a tag.
    struct Tag {
        std::string name;
        bool closing = false;
        bool selfClosing = false;
    };

    // Relies on pos_ never passing s_.size(), since substr throws beyond that; at the very end it
    // compares an empty view and answers false for the prefixes used here.
    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    void skipPast(std::string_view end) {
        auto at = s_.find(end, pos_);
        if (at == std::string_view::npos) damaged("unterminated markup");
        pos_ = at + end.size();
    }

    // White space, comments, processing instructions and the doctype.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (startsWith("<?")) {
                std::size_t start = pos_;
                skipPast("?>");
                // Every processing instruction is checked, not just the XML declaration; one that
                // does not mention an encoding passes.
                checkEncoding(s_.substr(start, pos_ - start));
            } else if (startsWith("<!DOCTYPE")) {
                // Internal subsets are not needed by property lists and are
                // where entity tricks live; refuse them.
                std::size_t end = s_.find('>', pos_);
                if (end == std::string_view::npos) damaged("unterminated doctype");
                // The bracket that opens a subset stands before the first '>' of the declarations
                // inside it, so searching up to that first '>' is enough to find it.
                if (s_.substr(pos_, end - pos_).find('[') != std::string_view::npos)
                    damaged("doctype with an internal subset");
                pos_ = end + 1;
            } else {
                return;
            }
        }
    }

    // Lets through a declaration without an encoding, since UTF-8 is the XML default. ASCII names
    // are accepted because ASCII text is already valid UTF-8; the bytes are not converted for any
    // name.
    static void checkEncoding(std::string_view pi) {
        auto at = pi.find("encoding");
        if (at == std::string_view::npos) return;
        auto q = pi.find_first_of("\"'", at);
        if (q == std::string_view::npos) return;
        // The value ends at the same kind of quote that opened it, single or double.
        auto end = pi.find(pi[q], q + 1);
        if (end == std::string_view::npos) return;
        std::string enc(pi.substr(q + 1, end - q - 1));
        for (auto& c : enc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (enc != "utf-8" && enc != "utf8" && enc != "us-ascii" && enc != "ascii")
            damaged("unsupported encoding " + enc);
    }

    // Reads one opening, closing or self-closing tag and leaves the cursor after its '>'. Comments
    // and doctypes must be skipped beforehand: their '!' is no name character, so they would fail
    // as a bad element name.
    Tag readTag() {
        if (!startsWith("<")) damaged("expected an element");
        ++pos_;
        Tag tag;
        if (startsWith("/")) {
            tag.closing = true;
            ++pos_;
        }
        std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        tag.name = std::string(s_.substr(start, pos_ - start));
        if (tag.name.empty()) damaged("bad element name");
        // Attributes (only <plist version="1.0"> has any) are skipped.
        char quote = 0;
        // Quotes are tracked so that a '>' inside an attribute value does not end the tag. A quote
        // left open runs to the end of the input and is reported as unterminated.
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            ++pos_;
        }
        if (pos_ >= s_.size()) damaged("unterminated element");
        // The cursor stands on '>', so the character before it tells <dict/> from <dict>.
        if (pos_ > start && s_[pos_ - 1] == '/') {
            if (tag.closing) damaged("bad closing element");
            tag.selfClosing = true;
        }
        ++pos_;
        return tag;
    }

    // Character data up to the closing tag of `name`, references resolved.
    std::string readText(const Tag& open) {
        // <string/> has no closing tag to look for and reads as empty text, just as
        // <string></string> does.
        if (open.selfClosing) return {};
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) damaged("unterminated <" + open.name + ">");
            char c = s_[pos_];
            if (c == '<') {
                // A comment vanishes without splitting the text: ab<!--x-->cd reads as abcd.
                if (startsWith("<!--")) {
                    skipPast("-->");
                    continue;
                }
                if (startsWith("<![CDATA[")) {
                    // 9 is the length of the opening mark and the 3 below that of "]]>". The
                    // content is copied as it stands, so an '&' in it starts no reference.
                    std::size_t start = pos_ + 9;
                    skipPast("]]>");
                    out.append(s_.substr(start, pos_ - 3 - start));
                    continue;
                }
                // Text elements have no children, so any tag other than the matching closing one
                // is an error.
                Tag end = readTag();
                if (!end.closing || end.name != open.name) damaged("expected </" + open.name + ">");
                break;
            }
            if (c == '&') {
                readReference(out);
                continue;
            }
            if (c == '\r') {
                // XML line-end handling: CR LF and lone CR become LF.
                out += '\n';
                // Only raw CRs come here. One written as &#13; goes through readReference and
                // stays a CR, which is what the writer counts on.
                ++pos_;
                if (startsWith("\n")) ++pos_;
                continue;
            }
            out += c;
            ++pos_;
        }
        // Checked once over the finished text, so that a sequence of several bytes is judged whole
        // rather than byte by byte.
        if (!isValidUTF8(out)) damaged("text is not valid UTF-8");
        return out;
    }

    // Resolves the reference at the cursor, which stands on '&', and moves past its ';'.
    void readReference(std::string& out) {
        auto end = s_.find(';', pos_);
        // Allows at most 11 characters between '&' and ';', enough for #x10FFFF, so a stray '&'
        // fails here instead of pairing with a ';' far away.
        if (end == std::string_view::npos || end - pos_ > 12) damaged("bad reference");
        std::string_view ref = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            unsigned long cp = 0;
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            std::string_view digits = ref.substr(hex ? 2 : 1);
            auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The end-pointer test refuses digits followed by anything else, such as &#12z;. Zero,
            // surrogates and values above 0x10FFFF are refused because they are not characters
            // that XML text can hold. &#x41; passes as 65 and appends "A".
            if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() || cp == 0 ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                damaged("bad character reference");
            appendUTF8(out, static_cast<char32_t>(cp));
        } else {
            damaged("unknown entity &" + std::string(ref) + ";");
        }
    }

    // Takes an opening tag that has already been read and consumes everything through its closing
    // tag. `depth` grows by one for each dictionary or array entered, and the limit keeps hostile
    // or broken input from exhausting the stack.
    PlistValue readValue(const Tag& tag, int depth) {
        if (depth > kMaxNestingDepth) damaged("nesting too deep");
        if (tag.closing) damaged("unexpected </" + tag.name + ">");
        const std::string& n = tag.name;
        if (n == "dict") return readDict(tag, depth);
        if (n == "array") return readArray(tag, depth);
        // Not trimmed, unlike numbers and dates: white space is part of a string's value.
        if (n == "string") return PlistValue(readText(tag));
        if (n == "true" || n == "false") {
            // Accepts both <true/> and <true></true>; even white space between the tags is
            // refused.
            if (!readText(tag).empty()) damaged("text inside <" + n + ">");
            return PlistValue(n == "true");
        }
        if (n == "integer") return parseInteger(trimmed(readText(tag)));
        if (n == "real") return PlistValue(parseReal(trimmed(readText(tag))));
        if (n == "date") return PlistValue(parseDate(trimmed(readText(tag))));
        // Needs no trimming, because decodeBase64 skips white space wherever it stands.
        if (n == "data") return PlistValue(decodeBase64(readText(tag)));
        damaged("unknown element <" + n + ">");
    }

    // Reads pairs of <key> and value until </dict>. White space and comments may stand between any
    // two elements.
    PlistValue readDict(const Tag& open, int depth) {
        PlistDictionary d;
        if (open.selfClosing) return PlistValue(std::move(d));
        for (;;) {
            skipMisc();
            Tag t = readTag();
            if (t.closing) {
                if (t.name != "dict") damaged("expected </dict>");
                break;
            }
            if (t.name != "key") damaged("expected <key> in a dictionary");
            std::string key = readText(t);
            skipMisc();
            Tag valueTag = readTag();
            if (valueTag.closing) damaged("key without a value");
            // When a key occurs twice the later value replaces the earlier one.
            d.insert_or_assign(std::move(key), readValue(valueTag, depth + 1));
        }
        return PlistValue(std::move(d));
    }

    PlistValue readArray(const Tag& open, int depth) {
        PlistArray a;
        if (open.selfClosing) return PlistValue(std::move(a));
        for (;;) {
            skipMisc();
            Tag t = readTag();
            if (t.closing) {
                if (t.name != "array") damaged("expected </array>");
                break;
            }
            a.push_back(readValue(t, depth + 1));
        }
        return PlistValue(std::move(a));
    }

    // Text of nothing but white space becomes empty, which the integer, real and date parsers all
    // refuse.
    static std::string trimmed(const std::string& s) {
        auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return {};
        auto e = s.find_last_not_of(" \t\r\n");
        return s.substr(b, e - b + 1);
    }

    // Reads sign and magnitude apart, which covers -2^63 up to 2^64 - 1. Hexadecimal works with
    // either sign: -0x10 is -16.
    static PlistValue parseInteger(const std::string& text) {
        std::string_view t = text;
        bool negative = false;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        int base = 10;
        // A lone "0x" is left as decimal text and fails below, where parsing stops at the 'x'.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        std::uint64_t magnitude = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size()) damaged("bad integer '" + text + "'");
        if (!negative) return PlistValue(magnitude);
        // 2^63 itself is allowed, being the magnitude of the smallest 64-bit integer.
        if (magnitude > (std::uint64_t(1) << 63)) damaged("integer too small '" + text + "'");
        // Subtracting while still unsigned avoids signed overflow at that limit: for 5 it gives
        // 2^64 - 5, which converts to -5.
        return PlistValue(static_cast<std::int64_t>(0 - magnitude));
    }

    // Handles the special names first, in any letter case, then parses with from_chars, which
    // ignores the locale, so the decimal point is always a dot. A number too large for a double is
    // an error, not infinity.
    static double parseReal(const std::string& text) {
        std::string t = text;
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "nan" || t == "+nan" || t == "-nan") return std::nan("");
        if (t == "inf" || t == "+inf" || t == "infinity" || t == "+infinity") return HUGE_VAL;
        if (t == "-inf" || t == "-infinity") return -HUGE_VAL;
        std::string_view v = t;
        // from_chars accepts a leading '-' but not a leading '+'.
        if (!v.empty() && v[0] == '+') v.remove_prefix(1);
        double d = 0;
        auto res = std::from_chars(v.data(), v.data() + v.size(), d);
        if (v.empty() || res.ec != std::errc() || res.ptr != v.data() + v.size()) damaged("bad real '" + text + "'");
        return d;
    }

    // "YYYY-MM-DDTHH:MM:SSZ"; later fields may be left off, as other
    // readers allow.
    static PlistDate parseDate(const std::string& t) {
        // Fields left off keep these values, so 2024-05Z means 2024-05-01 at 00:00:00. The closing
        // Z is required however many fields are given.
        int fields[6] = {0, 1, 1, 0, 0, 0};
        // kSeparators[f] is the character that follows field f in the full form.
        static constexpr char kSeparators[] = "--T::Z";
        std::size_t i = 0;
        int f = 0;
        for (; f < 6; ++f) {
            std::size_t width = f == 0 ? 4 : 2;
            if (i + width > t.size()) damaged("bad date '" + t + "'");
            int v = 0;
            for (std::size_t k = 0; k < width; ++k) {
                char c = t[i + k];
                if (c < '0' || c > '9') damaged("bad date '" + t + "'");
                v = v * 10 + (c - '0');
            }
            fields[f] = v;
            i += width;
            if (i < t.size() && t[i] == kSeparators[f]) {
                ++i;
                if (kSeparators[f] == 'Z') break;
                continue;
            }
            if (i < t.size() && t[i] == 'Z') {
                ++i;
                break;
            }
            damaged("bad date '" + t + "'");
        }
        // The first test refuses text after the Z. A second of 60, a leap second, is accepted and
        // comes out as the first second of the next minute.
        if (i != t.size() || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 ||
            fields[4] > 59 || fields[5] > 60)
            damaged("bad date '" + t + "'");
        std::int64_t days = daysFromCivil(fields[0], static_cast<unsigned>(fields[1]), static_cast<unsigned>(fields[2]));
        // Counted from 1970 first: 2001-01-01T00:00:00Z is day 11323, or 978307200 seconds, before
        // the line below moves it to the 2001 epoch.
        double secs = static_cast<double>(days) * 86400.0 + fields[3] * 3600 + fields[4] * 60 + fields[5];
        return PlistDate{secs - PlistDate::kSecondsFrom1970To2001};
    }

    // Collects six bits per letter in `acc` and emits a byte whenever eight are there. "TWE="
    // gives 19 and 22, hence byte 77 with 4 bits over, then 4, hence byte 97 with 2 bits over:
    // "Ma".
    static Bytes decodeBase64(const std::string& text) {
        Bytes out;
        std::uint32_t acc = 0;
        int bits = 0;
        int padding = 0;
        for (unsigned char c : text) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (c == '=') {
                ++padding;
                continue;
            }
            // strchr would find a null byte at the table's terminator and give index 64, so null
            // is ruled out first.
            const char* at = c ? std::strchr(kBase64Alphabet, c) : nullptr;
            // A letter after '=' is refused too, as padding may stand only at the end.
            if (!at || padding) damaged("bad base64 data");
            acc = (acc << 6) | static_cast<std::uint32_t>(at - kBase64Alphabet);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<std::uint8_t>(acc >> bits));
                // Drops the bits already emitted, so acc cannot overflow however long the data is.
                acc &= (1u << bits) - 1;
            }
        }
        // Complete data leaves 0, 2 or 4 bits over; 6 means a single letter without a partner.
        // Padding may be left off altogether.
        if (padding > 2 || bits >= 6) damaged("bad base64 data");
        return out;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// --- Writing ---------------------------------------------------------------

class XMLWriter {
public:
    // Starts the buffer afresh and hands it to the caller by move. When a value cannot be written
    // the exception leaves from here, and no partial text is returned.
    std::string write(const PlistValue& v) {
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
        value(v, 0);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    // Escapes keys and strings alike. Invalid UTF-8 is refused up front because readText would not
    // accept it back.
    void text(const std::string& s) {
        if (!isValidUTF8(s)) throw QSPropertyListWriteException("a string is not valid UTF-8 and cannot be written");
        for (char c : s) {
            switch (c) {
            case '&': out_ += "&amp;"; break;
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            // A raw CR would be read back as LF.
            case '\r': out_ += "&#13;"; break;
            default:
                // Tab and LF pass as they are and CR was handled above. The cast matters where
                // char is signed: without it the bytes of non-ASCII letters would be negative and
                // count as control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                    throw QSPropertyListWriteException(
                        "a string holds a control character, which XML property lists cannot carry");
                out_ += c;
            }
        }
    }

    // Writes one element, children included, and ends it with a newline. The first accessor that
    // answers decides the element's type, so the order of the tests counts.
    void value(const PlistValue& v, int depth) {
        indent(depth);
        if (auto d = v.asDictionary()) {
            if (d->empty()) {
                out_ += "<dict/>\n";
                return;
            }
            out_ += "<dict>\n";
            for (const auto& [k, val] : *d) {
                indent(depth + 1);
                out_ += "<key>";
                text(k);
                out_ += "</key>\n";
                value(val, depth + 1);
            }
            indent(depth);
            out_ += "</dict>\n";
        } else if (auto a = v.asArray()) {
            if (a->empty()) {
                out_ += "<array/>\n";
                return;
            }
            out_ += "<array>\n";
            for (const auto& e : *a) value(e, depth + 1);
            indent(depth);
            out_ += "</array>\n";
        } else if (auto s = v.asString()) {
            out_ += "<string>";
            text(*s);
            out_ += "</string>\n";
        } else if (auto b = v.booleanValue()) {
            out_ += *b ? "<true/>\n" : "<false/>\n";
        } else if (auto i = v.integerValue()) {
            out_ += "<integer>" + std::to_string(*i) + "</integer>\n";
        } else if (auto u = v.unsignedValue()) {
            out_ += "<integer>" + std::to_string(*u) + "</integer>\n";
        } else if (auto r = v.realValue()) {
            char buf[64];
            // to_chars gives the shortest digits that read back as the same double, at most 24
            // characters, so the buffer suffices. Infinities and NaN come out as inf and nan,
            // which parseReal understands.
            auto res = std::to_chars(buf, buf + sizeof buf, *r);
            out_ += "<real>" + std::string(buf, res.ptr) + "</real>\n";
        } else if (auto date = v.asDate()) {
            out_ += "<date>" + dateText(*date) + "</date>\n";
        } else if (auto data = v.asData()) {
            out_ += "<data>\n";
            std::string b64 = base64(*data);
            // The width leaves out the tabs. 100 bytes make 136 letters, hence two full lines;
            // empty data writes no line between the tags. The reader skips the tabs and line
            // breaks again.
            for (std::size_t at = 0; at < b64.size(); at += kBase64LineLength) {
                indent(depth);
                out_ += b64.substr(at, kBase64LineLength) + "\n";
            }
            indent(depth);
            out_ += "</data>\n";
        } else if (v.isUID()) {
            throw QSPropertyListWriteException("a UID can only be written in the binary format");
        }
    }

    // The format keeps whole seconds; the fraction is dropped (toward the past).
    static std::string dateText(const PlistDate& date) {
        double secs = std::floor(date.secondsSince2001 + PlistDate::kSecondsFrom1970To2001);
        // Years 1 to 9999: the four digits the format has room for.
        constexpr double kMinSeconds = -62135596800.0, kMaxSeconds = 253402300799.0;
        // Tested before the conversion below, since turning a NaN or an out-of-range double into
        // an integer is undefined.
        if (!std::isfinite(secs) || secs < kMinSeconds || secs > kMaxSeconds)
            throw QSPropertyListWriteException("a date lies outside the years 1 to 9999");
        auto total = static_cast<std::int64_t>(secs);
        // Rounds the day down for times before 1970, so that the rest is never negative: -1 gives
        // day -1 and rest 86399, which is 1969-12-31T23:59:59Z.
        std::int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
        std::int64_t rest = total - days * 86400;
        std::int64_t y;
        unsigned m, d;
        civilFromDays(days, y, m, d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                      static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
        return buf;
    }

    // Turns each three bytes into four letters and fills a short last group with '='. The single
    // byte 77 gives the values 19 and 16, hence "TQ==".
    static std::string base64(const Bytes& data) {
        std::string out;
        // The exact final size, with a started group of three counted as a whole one.
        out.reserve((data.size() + 2) / 3 * 4);
        for (std::size_t i = 0; i < data.size(); i += 3) {
            std::uint32_t n = std::uint32_t(data[i]) << 16;
            if (i + 1 < data.size()) n |= std::uint32_t(data[i + 1]) << 8;
            if (i + 2 < data.size()) n |= data[i + 2];
            out += kBase64Alphabet[(n >> 18) & 63];
            out += kBase64Alphabet[(n >> 12) & 63];
            out += i + 1 < data.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
            out += i + 2 < data.size() ? kBase64Alphabet[n & 63] : '=';
        }
        return out;
    }

    std::string out_;
};

}  // namespace

// Parse failures reach the caller as ParseError. The value holds copies of the texts, so `data`
// need only last for this call.
PlistValue readXML(std::span<const std::uint8_t> data) { return XMLReader(data).read(); }

}  // namespace qs::plist

// Throws QSPropertyListWriteException for content the format cannot carry: UIDs, invalid UTF-8,
// control characters, or dates outside the years 1 to 9999.
std::string writeXMLPropertyList(const PlistValue& value) { return qs::plist::XMLWriter().write(value); }
