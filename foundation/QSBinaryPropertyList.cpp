// The binary property-list format, version 1.0: "bplist00", the objects,
// an offset table and a 32-byte trailer, all big-endian.
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/QSPropertyListInternal.h"
#include "foundation/QSPropertyListSerialization.h"

namespace qs::plist {
namespace {

constexpr std::size_t kHeaderLength = 8;   // "bplist00"
constexpr std::size_t kTrailerLength = 32;
// A shared object may be reached many times (writers share equal strings,
// numbers and sometimes containers). Expanding such a file into a tree is
// bounded so a small damaged file cannot make a huge value.
constexpr std::uint64_t kBaseDecodeBudget = 1u << 18;
// A file of 100 objects may be expanded through 262144 + 1600 = 263744 object reads.
constexpr std::uint64_t kDecodeBudgetPerObject = 16;

// The high nibble selects the type and the low nibble carries a size or a count, except for
// kFalse, kTrue and kDate, which are compared as whole bytes.
enum Marker : std::uint8_t {
    kFalse = 0x08,
    kTrue = 0x09,
    kInt = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kASCIIString = 0x50,
    kUnicodeString = 0x60,
    kUID = 0x80,
    kArray = 0xA0,
    kDict = 0xD0,
};

// Being noreturn, it can end a switch case in readObject without a break or a return after it.
[[noreturn]] void damaged(const std::string& why) { throw ParseError{why}; }

// Holds at most 8 bytes; with a larger n the leading ones would be shifted out. The bytes 01 2C
// give 300.
std::uint64_t readBE(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Turns the flat object table back into a tree. read() checks the trailer and stores the sizes
// that the other methods rely on, then readObject recurses from the top object, following
// references through offsetOf. Positions are checked with need() before bytes are taken. The data
// is borrowed, so it must outlive the reader.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> data) : d_(data) {}

    PlistValue read() {
        // Must come first, since the trailer position is found by subtracting from the size. The
        // extra 1 demands at least one byte between header and trailer.
        if (d_.size() < kHeaderLength + kTrailerLength + 1) damaged("binary property list too short");
        if (std::memcmp(d_.data(), "bplist00", kHeaderLength) != 0) damaged("unsupported binary property list version");
        const std::uint8_t* t = d_.data() + d_.size() - kTrailerLength;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBE(t + 8, 8);
        std::uint64_t top = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) damaged("bad trailer sizes");
        objectsEnd_ = d_.size() - kTrailerLength;
        if (numObjects_ == 0 || top >= numObjects_) damaged("bad object count or top object");
        if (tableOffset_ < kHeaderLength || tableOffset_ > objectsEnd_) damaged("bad offset table position");
        // Divides instead of multiplying, so a huge count cannot overflow past the test: 1000
        // bytes with 2-byte offsets hold at most 500 objects. The two checks above keep the
        // subtraction from wrapping and the divisor from being zero.
        if (numObjects_ > (objectsEnd_ - tableOffset_) / offsetSize_) damaged("offset table runs past the end");
        budget_ = kBaseDecodeBudget + kDecodeBudgetPerObject * numObjects_;
        // Sized only now that the count is known to be bounded by the length of the file.
        inProgress_.assign(numObjects_, false);
        return readObject(top, 0);
    }

private:
    // A valid reference keeps the read inside the offset table. The offset found must lie between
    // the header and the table, so readObject can take the marker byte without calling need().
    std::uint64_t offsetOf(std::uint64_t ref) const {
        if (ref >= numObjects_) damaged("object reference out of range");
        std::uint64_t off = readBE(d_.data() + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (off < kHeaderLength || off >= tableOffset_) damaged("object offset out of range");
        return off;
    }

    // Objects may not reach into the offset table. pos is tested first so that the subtraction
    // cannot wrap, and n is compared with what remains because pos + n could overflow.
    void need(std::uint64_t pos, std::uint64_t n) const {
        if (pos > tableOffset_ || n > tableOffset_ - pos) damaged("object runs past its area");
    }

    // The count in a marker's low nibble, or the integer object after it.
    std::uint64_t readCount(std::uint64_t& pos, std::uint8_t marker) const {
        // Counts 0 to 14 sit in the nibble; 15 says that an integer object follows. The bytes 5F
        // 10 14 thus announce an ASCII string of 20 bytes. pos is left on the first byte of the
        // contents.
        std::uint64_t count = marker & 0x0F;
        if (count != 0x0F) return count;
        need(pos, 1);
        std::uint8_t intMarker = d_[pos++];
        if ((intMarker & 0xF0) != kInt || (intMarker & 0x0F) > 3) damaged("bad count");
        std::size_t n = std::size_t(1) << (intMarker & 0x0F);
        need(pos, n);
        count = readBE(d_.data() + pos, n);
        pos += n;
        return count;
    }

    // Depth, budget and the container Guard each bound a different kind of runaway: long chains of
    // nesting, shared objects expanded again and again, and cycles.
    PlistValue readObject(std::uint64_t ref, int depth) {
        if (depth > kMaxNestingDepth) damaged("nesting too deep");
        // Charged for each visit, not each distinct object, so a shared object costs again every
        // time it is reached.
        if (budget_-- == 0) damaged("property list expands too far");
        std::uint64_t pos = offsetOf(ref);
        std::uint8_t marker = d_[pos++];
        std::uint8_t low = marker & 0x0F;
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == kFalse) return PlistValue(false);
            if (marker == kTrue) return PlistValue(true);
            damaged("unsupported object type");
        case kInt: {
            if (low > 4) damaged("bad integer size");
            std::size_t n = std::size_t(1) << low;
            need(pos, n);
            const std::uint8_t* p = d_.data() + pos;
            // Integers of 1, 2 and 4 bytes are unsigned, those of 8 bytes signed: a single FF is
            // 255, eight of them are -1. The writer depends on this rule when it picks a width.
            if (n < 8) return PlistValue(readBE(p, n));
            if (n == 8) return PlistValue(static_cast<std::int64_t>(readBE(p, 8)));
            // 128-bit: kept when it fits int64 or uint64.
            std::uint64_t high = readBE(p, 8), lowWord = readBE(p + 8, 8);
            if (high == 0) return PlistValue(lowWord);
            // A high word of all ones is a sign extension only if the low word has its top bit
            // set; otherwise the number lies below INT64_MIN and is refused.
            if (high == ~std::uint64_t(0) && (lowWord >> 63)) return PlistValue(static_cast<std::int64_t>(lowWord));
            damaged("integer too large");
        }
        case kReal: {
            if (low == 2) {
                need(pos, 4);
                // The bits are assembled as an integer and then copied, so the result does not
                // depend on the byte order of the host.
                std::uint32_t bits = static_cast<std::uint32_t>(readBE(d_.data() + pos, 4));
                float f;
                std::memcpy(&f, &bits, 4);
                return PlistValue(static_cast<double>(f));
            }
            if (low == 3) return PlistValue(readDouble(pos));
            damaged("bad real size");
        }
        case 0x30:
            if (marker != kDate) damaged("bad date");
            return PlistValue(PlistDate{readDouble(pos)});
        case kData: {
            std::uint64_t n = readCount(pos, marker);
            // Checked before the copy is built, so a damaged count cannot ask for more memory than
            // the file has bytes.
            need(pos, n);
            return PlistValue(Bytes(d_.begin() + pos, d_.begin() + pos + n));
        }
        case kASCIIString: {
            std::uint64_t n = readCount(pos, marker);
            need(pos, n);
            std::string s(reinterpret_cast<const char*>(d_.data() + pos), n);
            for (unsigned char c : s)
                if (c >= 0x80) damaged("non-ASCII byte in an ASCII string");
            return PlistValue(std::move(s));
        }
        case kUnicodeString: {
            std::uint64_t n = readCount(pos, marker);
            // The count is in UTF-16 units of two bytes. Without this bound n * 2 could wrap to a
            // small number and pass need().
            if (n > tableOffset_ / 2) damaged("string runs past its area");
            need(pos, n * 2);
            std::u16string units(n, u'\0');
            for (std::uint64_t i = 0; i < n; ++i)
                units[i] = static_cast<char16_t>(readBE(d_.data() + pos + 2 * i, 2));
            auto s = utf8FromUTF16(units);
            if (!s) damaged("unpaired surrogate in a string");
            return PlistValue(std::move(*s));
        }
        case kUID: {
            // One to eight bytes, the count less one in the low nibble.
            if (low > 7) damaged("bad UID size");
            need(pos, low + 1u);
            return PlistValue(PlistUID{readBE(d_.data() + pos, low + 1u)});
        }
        case kArray: {
            std::uint64_t n = readCount(pos, marker);
            // Keeps n * refSize_ from wrapping; once need() has passed as well, the reserve below
            // is bounded by the file's size.
            if (n > tableOffset_ / refSize_) damaged("array runs past its area");
            need(pos, n * refSize_);
            // Set before the children are read and cleared when the scope ends, also by an
            // exception. A container may therefore appear twice side by side, but not inside
            // itself.
            Guard guard(*this, ref);
            PlistArray a;
            a.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) a.push_back(readObject(refAt(pos, i), depth + 1));
            return PlistValue(std::move(a));
        }
        case kDict: {
            std::uint64_t n = readCount(pos, marker);
            if (n > tableOffset_ / refSize_ / 2) damaged("dictionary runs past its area");
            // All n key references come first, then the n values. With n = 2, references 0 and 1
            // are keys and 2 and 3 their values, so entry i pairs i with n + i.
            need(pos, 2 * n * refSize_);
            Guard guard(*this, ref);
            PlistDictionary dict;
            for (std::uint64_t i = 0; i < n; ++i) {
                PlistValue key = readObject(refAt(pos, i), depth + 1);
                auto k = key.asString();
                if (!k) damaged("dictionary key is not a string");
                // When a key is repeated, the later entry replaces the earlier one.
                dict.insert_or_assign(*k, readObject(refAt(pos, n + i), depth + 1));
            }
            return PlistValue(std::move(dict));
        }
        default:
            damaged("unsupported object type");
        }
    }

    // Does its own bounds check, so the real and date cases call it directly.
    double readDouble(std::uint64_t pos) const {
        need(pos, 8);
        std::uint64_t bits = readBE(d_.data() + pos, 8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }

    // Checks nothing itself: the caller must have passed the whole reference list to need(), and
    // offsetOf judges the value returned.
    std::uint64_t refAt(std::uint64_t pos, std::uint64_t i) const {
        return readBE(d_.data() + pos + i * refSize_, refSize_);
    }

    // Marks a container while its children are read, so a container that
    // contains itself is caught instead of recursing.
    struct Guard {
        Guard(BinaryReader& r, std::uint64_t ref) : r_(r), ref_(ref) {
            // Thrown from the constructor, so this guard's destructor does not run; the mark
            // belongs to the outer guard, which clears it while unwinding.
            if (r_.inProgress_[ref_]) damaged("object contains itself");
            r_.inProgress_[ref_] = true;
        }
        ~Guard() { r_.inProgress_[ref_] = false; }
        BinaryReader& r_;
        std::uint64_t ref_;
    };

    std::span<const std::uint8_t> d_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    // tableOffset_ is the upper limit for objects, objectsEnd_ the place where the trailer starts,
    // and budget_ the number of object reads still allowed.
    std::uint64_t numObjects_ = 0, tableOffset_ = 0, objectsEnd_ = 0, budget_ = 0;
    std::vector<bool> inProgress_;
};

// --- Writing ---------------------------------------------------------------

void appendBE(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Yields only 1, 2, 4 or 8, the widths an integer marker can express as a power of two: 255 takes
// 1 byte, 256 takes 2.
std::size_t bytesFor(std::uint64_t v) {
    if (v < (1u << 8)) return 1;
    if (v < (1u << 16)) return 2;
    if (v < (std::uint64_t(1) << 32)) return 4;
    return 8;
}

void appendMarkerWithCount(Bytes& out, std::uint8_t marker, std::uint64_t count) {
    // A count of 15 already needs the long form, because 15 in the nibble is the signal for it. An
    // array of 300 elements starts AF 11 01 2C.
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(marker | count));
        return;
    }
    out.push_back(marker | 0x0F);
    std::size_t n = bytesFor(count);
    out.push_back(static_cast<std::uint8_t>(kInt | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3)));
    appendBE(out, count, n);
}

void appendDouble(Bytes& out, std::uint8_t marker, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    out.push_back(marker);
    appendBE(out, bits, 8);
}

// Objects are numbered depth-first from the root; equal scalars are
// written once and shared, as other writers do.
class BinaryWriter {
public:
    // Works in two passes: flatten numbers every object first, because the width of a reference
    // depends on how many there are, and only then are bytes laid out. An instance serves one
    // call, as objects_ and shared_ are not cleared and the trailer names object 0 as the root.
    Bytes write(const PlistValue& root) {
        flatten(root);
        // The largest id decides the width: 256 objects still fit 1-byte references, 257 need 2.
        // flatten adds at least the root, so the subtraction cannot wrap.
        std::size_t refSize = bytesFor(objects_.size() - 1);
        Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.bytes.begin(), o.bytes.end());
            for (std::uint64_t ref : o.refs) appendBE(out, ref, refSize);
        }
        std::uint64_t tableOffset = out.size();
        // The table lies behind every object, so a width that holds its position holds all the
        // offsets too.
        std::size_t offsetSize = bytesFor(tableOffset);
        for (std::uint64_t off : offsets) appendBE(out, off, offsetSize);
        // Six zero bytes, the two sizes and three 8-byte numbers make up the 32 bytes of the
        // trailer; read() looks for the sizes at positions 6 and 7.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize));
        appendBE(out, objects_.size(), 8);
        appendBE(out, 0, 8);
        appendBE(out, tableOffset, 8);
        return out;
    }

private:
    struct Object {
        Bytes bytes;                      // marker and inline contents
        std::vector<std::uint64_t> refs;  // children, for containers
    };

    // Returns the id of the value's object. Containers get a new object each time, even when
    // equal; only scalars and dictionary keys are shared.
    std::uint64_t flatten(const PlistValue& v) {
        if (auto a = v.asArray()) {
            // Takes the id before the children take theirs, which makes the root number 0. The
            // object is reached by index afterwards, since adding children can reallocate objects_
            // and leave a reference dangling.
            std::uint64_t id = add({});
            appendMarkerWithCount(objects_[id].bytes, kArray, a->size());
            std::vector<std::uint64_t> refs;
            refs.reserve(a->size());
            for (const auto& e : *a) refs.push_back(flatten(e));
            objects_[id].refs = std::move(refs);
            return id;
        }
        if (auto d = v.asDictionary()) {
            std::uint64_t id = add({});
            appendMarkerWithCount(objects_[id].bytes, kDict, d->size());
            std::vector<std::uint64_t> keys, values;
            // Both loops walk the unchanged dictionary in the same order, so key i and value i
            // belong together once the two lists are joined.
            for (const auto& [k, val] : *d) keys.push_back(scalar(encodeString(k)));
            for (const auto& [k, val] : *d) values.push_back(flatten(val));
            keys.insert(keys.end(), values.begin(), values.end());
            objects_[id].refs = std::move(keys);
            return id;
        }
        return scalar(encodeScalar(v));
    }

    std::uint64_t add(Object o) {
        objects_.push_back(std::move(o));
        return objects_.size() - 1;
    }

    std::uint64_t scalar(Bytes encoded) {
        // Compares encoded bytes, marker included, so the integer 1 (10 01) and the real 1.0
        // (marker 23) remain separate objects.
        auto it = shared_.find(encoded);
        if (it != shared_.end()) return it->second;
        std::uint64_t id = add({encoded, {}});
        shared_.emplace(std::move(encoded), id);
        return id;
    }

    // ASCII text is counted in bytes, other text in UTF-16 units: "é" becomes 61 00 E9. An empty
    // string takes the ASCII form.
    static Bytes encodeString(const std::string& s) {
        Bytes out;
        bool ascii = true;
        for (unsigned char c : s) ascii = ascii && c < 0x80;
        if (ascii) {
            appendMarkerWithCount(out, kASCIIString, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return out;
        }
        auto units = utf16FromUTF8(s);
        if (!units) throw QSPropertyListWriteException("a string is not valid UTF-8 and cannot be written");
        appendMarkerWithCount(out, kUnicodeString, units->size());
        for (char16_t u : *units) appendBE(out, u, 2);
        return out;
    }

    static Bytes encodeScalar(const PlistValue& v) {
        Bytes out;
        if (auto s = v.asString()) return encodeString(*s);
        if (auto b = v.booleanValue()) {
            out.push_back(*b ? kTrue : kFalse);
        } else if (auto i = v.integerValue()) {
            // Negative numbers need the full 8 bytes because shorter integers are read as
            // unsigned; -1 stored in one byte would come back as 255.
            if (*i < 0) {
                out.push_back(kInt | 3);
                appendBE(out, static_cast<std::uint64_t>(*i), 8);
            } else {
                std::size_t n = bytesFor(static_cast<std::uint64_t>(*i));
                out.push_back(static_cast<std::uint8_t>(kInt | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3)));
                appendBE(out, static_cast<std::uint64_t>(*i), n);
            }
        } else if (auto u = v.unsignedValue()) {
            // Above INT64_MAX: the 128-bit form, as other writers use.
            out.push_back(kInt | 4);
            // The zero high word is what makes the reader return the low word as unsigned.
            appendBE(out, 0, 8);
            appendBE(out, *u, 8);
        } else if (auto r = v.realValue()) {
            appendDouble(out, kReal | 3, *r);
        } else if (auto date = v.asDate()) {
            appendDouble(out, kDate, date->secondsSince2001);
        } else if (auto data = v.asData()) {
            appendMarkerWithCount(out, kData, data->size());
            out.insert(out.end(), data->begin(), data->end());
        } else if (auto uid = v.asUID()) {
            // The nibble holds the width less one, so 300 is written as 81 01 2C.
            std::size_t n = bytesFor(uid->value);
            out.push_back(static_cast<std::uint8_t>(kUID | (n - 1)));
            appendBE(out, uid->value, n);
        }
        return out;
    }

    std::vector<Object> objects_;
    std::map<Bytes, std::uint64_t> shared_;
};

}  // namespace

PlistValue readBinary(std::span<const std::uint8_t> data) { return BinaryReader(data).read(); }

}  // namespace qs::plist

Bytes writeBinaryPropertyList(const PlistValue& value) { return qs::plist::BinaryWriter().write(value); }
