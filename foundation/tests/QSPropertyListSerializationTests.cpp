/*
 * Writes and reads property lists in the binary and XML formats and checks both directions against
 * Python's plistlib. One large fixture covers the value types the two formats share; it exists
 * twice, in C++ and inside the Python script, and the two must be changed together. XML keeps
 * whole seconds only, so a second fixture holds what should come back from it. Damaged input is
 * either built byte by byte or derived from good files, and a reader answers it with an empty
 * optional and, on request, an error text. Writers throw when a value does not fit the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/QSPropertyListSerialization.h"
#include "testing/PythonOracle.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

// 2026-12-15 21:05:00 UTC and 1900-01-01 00:00:00 UTC.
constexpr double kDate2026 = 819061500.0;
// Dates count seconds from 2001-01-01 00:00 UTC, so earlier ones are negative: 1900 lies 36890
// days before, and 36890 * 86400 = 3187296000.
constexpr double kDate1900 = -3187296000.0;

// The same value as E in kOracleScript below.
PlistValue fixture() {
    PlistDictionary d;
    d["string"] = "hello";
    d["empty string"] = "";
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and \x9Fe would be one oversized character.
    d["unicode"] = "Gr\xC3\xBC\xC3\x9F" "e, \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87, \xE6\x97\xA5\xE6\x9C\xAC, \xF0\x9F\x98\x80";
    // Forty characters are more than the 14 that fit into a binary marker byte, so the length has
    // to be written as a separate integer.
    d["long ascii"] = std::string(40, 'x');
    d["markup"] = "a < b && c > d \"q\" 'a'\ttab\nline ]]> <![CDATA[";
    // An XML parser turns a raw carriage return into a line feed, so this survives only if the
    // writer emits it as a character reference.
    d["cr"] = "a\r\nb\rc";
    d["\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xF0\x9F\x98\x80"] = true;
    d["false"] = false;
    // The values sit on both sides of the 1, 2, 4 and 8 byte limits. The last two exceed INT64_MAX
    // and need the unsigned form.
    d["integers"] = PlistArray{0, 1, -1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
                               std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                               std::uint64_t(1) << 63, std::numeric_limits<std::uint64_t>::max()};
    // 2.0 must come back as a real and not as the integer 2, and 5e-324 is the smallest positive
    // double, which needs exact number text in XML.
    d["reals"] = PlistArray{0.0, 1.5, -2.25, 1e100, 3.141592653589793, 2.0, 5e-324};
    d["date"] = PlistDate{kDate2026};
    d["old date"] = PlistDate{kDate1900};
    d["fraction date"] = PlistDate{kDate2026 + 0.5};
    d["data"] = Bytes{};
    d["data 1"] = Bytes{0x00};
    d["data 2"] = Bytes{0xFF, 0xFE};
    Bytes hundred;
    // The cast wraps at 256, for example 37 * 7 = 259 becomes 3; the script does the same with %
    // 256.
    for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<std::uint8_t>(i * 7));
    d["data 100"] = hundred;
    d["empty dict"] = PlistDictionary{};
    d["empty array"] = PlistArray{};
    d["nested"] = PlistArray{PlistDictionary{{"a", PlistArray{PlistArray{}, PlistDictionary{{"b", 1}}}}}, "x"};
    PlistArray many;
    // Three hundred different numbers push the object count past 256, so the binary form needs
    // references wider than one byte.
    for (int i = 0; i < 300; ++i) many.push_back(i * 1000);
    d["many"] = many;
    return d;
}

// What the XML form keeps of the fixture: whole seconds.
PlistValue xmlFixture() {
    PlistValue v = fixture();
    (*v.asDictionary())["fraction date"] = PlistDate{kDate2026};
    return v;
}

// Called as "check path format" or "write binaryPath xmlPath". `canon` tags each value with its
// type because Python holds True == 1 and 1 == 1.0 to be true, which would hide a wrong type;
// reals are compared by their repr. A mismatch exits with 1 after printing the differing keys.
const char* kOracleScript = R"PY(
import datetime, plistlib, sys
E = {
 "string": "hello", "empty string": "", "unicode": "Grüße, ключ, 日本, 😀", "long ascii": "x" * 40,
 "markup": "a < b && c > d \"q\" 'a'\ttab\nline ]]> <![CDATA[", "cr": "a\r\nb\rc",
 "ключ 😀": True, "false": False,
 "integers": [0, 1, -1, 255, 256, 65535, 65536, 4294967295, 4294967296, 2**63 - 1, -2**63, 2**63, 2**64 - 1],
 "reals": [0.0, 1.5, -2.25, 1e100, 3.141592653589793, 2.0, 5e-324],
 "date": datetime.datetime(2026, 12, 15, 21, 5, 0), "old date": datetime.datetime(1900, 1, 1),
 "fraction date": datetime.datetime(2026, 12, 15, 21, 5, 0, 500000),
 "data": b"", "data 1": b"\x00", "data 2": b"\xff\xfe", "data 100": bytes((i * 7) % 256 for i in range(100)),
 "empty dict": {}, "empty array": [],
 "nested": [{"a": [[], {"b": 1}]}, "x"],
 "many": [i * 1000 for i in range(300)],
}
def canon(v):
    if isinstance(v, bool): return ("bool", v)
    if isinstance(v, int): return ("int", v)
    if isinstance(v, float): return ("real", repr(v))
    if isinstance(v, str): return ("str", v)
    if isinstance(v, bytes): return ("data", v)
    if isinstance(v, datetime.datetime): return ("date", v)
    if isinstance(v, list): return ("array", [canon(x) for x in v])
    if isinstance(v, dict): return ("dict", {k: canon(x) for k, x in v.items()})
    raise TypeError(type(v))
mode = sys.argv[1]
if mode == "check":
    path, fmt = sys.argv[2], sys.argv[3]
    with open(path, "rb") as f:
        data = f.read()
    got = plistlib.loads(data, fmt=plistlib.FMT_BINARY if fmt == "binary" else plistlib.FMT_XML)
    want = dict(E)
    if fmt == "xml":
        want["fraction date"] = datetime.datetime(2026, 12, 15, 21, 5, 0)
    if canon(got) != canon(want):
        for k in want:
            if k not in got or canon(got[k]) != canon(want[k]):
                print("mismatch at", repr(k), repr(got.get(k)), "!=", repr(want[k]))
        sys.exit(1)
elif mode == "write":
    with open(sys.argv[2], "wb") as f:
        plistlib.dump(E, f, fmt=plistlib.FMT_BINARY)
    x = dict(E)
    del x["cr"]  # plistlib's XML writer turns CR into LF
    with open(sys.argv[3], "wb") as f:
        plistlib.dump(x, f, fmt=plistlib.FMT_XML)
)PY";

std::optional<PlistValue> read(const Bytes& b, std::string* error = nullptr) { return readPropertyList(b, error); }
// Text input goes through the same reader as bytes, which works out the format from the content;
// the error text is not available through this overload.
std::optional<PlistValue> read(const std::string& s) { return readPropertyList(bytesFromString(s)); }

TEST(QSPropertyListSerialization, RoundTripsEveryTypeInBothFormats) {
    PlistValue v = fixture();
    Bytes binary = writeBinaryPropertyList(v);
    ASSERT_EQ(std::string(binary.begin(), binary.begin() + 8), "bplist00");
    auto back = read(binary);
    ASSERT_TRUE(back);
    // The binary form stores a date as a double, so the half second in "fraction date" survives
    // and the full fixture is expected.
    EXPECT_EQ(*back, v);

    std::string xml = writeXMLPropertyList(v);
    auto fromXML = read(xml);
    ASSERT_TRUE(fromXML);
    EXPECT_EQ(*fromXML, xmlFixture());
    // Unsigned values above INT64_MAX stay unsigned; others read as int64.
    const auto& ints = *fromXML->objectForKey("integers")->asArray();
    // The last element is 2^64 - 1. It has no signed reading, so `integerValue` must be empty
    // rather than wrap round to -1.
    EXPECT_EQ(ints.back().unsignedValue(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(ints.back().integerValue());
    EXPECT_EQ(ints[2].integerValue(), -1);
}

TEST(QSPropertyListSerialization, ScalarRootsAndSpecialReals) {
    for (const PlistValue& v : {PlistValue("just text"), PlistValue(42), PlistValue(true), PlistValue(Bytes{1, 2, 3}),
                                PlistValue(PlistDate{0}), PlistValue(-HUGE_VAL), PlistValue(PlistArray{})}) {
        SCOPED_TRACE(v.description());
        // An optional without a value never equals a PlistValue, so a failed read fails here too
        // without a separate check.
        EXPECT_EQ(read(writeBinaryPropertyList(v)), v);
        EXPECT_EQ(read(writeXMLPropertyList(v)), v);
    }
    // NaN is unequal to itself, so the comparison in the loop above could never hold for it and it
    // is tested with isnan.
    auto nan = read(writeXMLPropertyList(PlistValue(std::nan(""))));
    ASSERT_TRUE(nan && nan->realValue());
    EXPECT_TRUE(std::isnan(*nan->realValue()));
}

TEST(QSPropertyListSerialization, PythonReadsWhatWeWrite) {
    TAMO_REQUIRE_PYTHON(python);
    TempDir tmp;
    std::string bin = tmp.writeFile("ours.plist", writeBinaryPropertyList(fixture()));
    std::string xml = tmp.writeFile("ours.xml", writeXMLPropertyList(fixture()));
    // The "binary" and "xml" arguments force plistlib to that format, so a file in the wrong
    // format fails instead of being detected and read.
    EXPECT_EQ(tamo::testing::runPython(python, kOracleScript, {"check", bin, "binary"}), 0);
    EXPECT_EQ(tamo::testing::runPython(python, kOracleScript, {"check", xml, "xml"}), 0);
}

TEST(QSPropertyListSerialization, WeReadWhatPythonWrites) {
    TAMO_REQUIRE_PYTHON(python);
    TempDir tmp;
    ASSERT_EQ(tamo::testing::runPython(python, kOracleScript, {"write", tmp / "py.plist", tmp / "py.xml"}), 0);
    std::string error;
    auto bin = read(tamo::testing::readFileBytes(tmp / "py.plist"), &error);
    ASSERT_TRUE(bin) << error;
    EXPECT_EQ(*bin, fixture());
    auto xml = read(tamo::testing::readFileBytes(tmp / "py.xml"), &error);
    ASSERT_TRUE(xml) << error;
    PlistValue want = xmlFixture();
    // The script drops "cr" from the XML file it writes, so the expected value has to lose it as
    // well; the binary file keeps it.
    want.asDictionary()->erase("cr");
    EXPECT_EQ(*xml, want);
}

// A binary property list from hand-made objects: 1-byte offsets and refs.
Bytes bplist(const std::vector<Bytes>& objects, std::uint8_t top = 0, std::uint8_t refSize = 1,
             std::uint64_t count = 0) {
    // The header takes eight bytes, so the first object starts at offset 8.
    Bytes out = bytesFromString("bplist00");
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        // Offsets are cut to one byte, so header and objects together must stay below 256 bytes,
        // or the table would point to the wrong places.
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    std::uint8_t table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    // The trailer holds the offset size at byte 6, the reference size at 7, then three big-endian
    // 8-byte numbers: object count, top object and table position. Setting just the last byte of
    // each is enough for values up to 255.
    Bytes trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = refSize;
    // A count of 0 means the real number of objects; any other value lets a test claim more
    // objects than the table lists.
    trailer[15] = static_cast<std::uint8_t>(count ? count : objects.size());
    trailer[23] = top;
    trailer[31] = table;
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

TEST(QSPropertyListSerialization, HandMadeBinaryIsReadAndDamageIsRejected) {
    // A sanity case first, so the rejections below are for the right reason.
    auto ok = read(bplist({{0xA2, 1, 2}, {0x51, 'a'}, {0x10, 7}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, PlistValue(PlistArray{"a", 7}));

    struct Case {
        const char* what;
        Bytes data;
    };
    // Each entry breaks one kind of rule. The string claims 255 characters with none behind it,
    // the huge count is 2^63 - 1 and would overflow if multiplied by a reference size unchecked,
    // and the 128-bit integer is 2^64, one more than an unsigned 64-bit value can hold.
    const Case cases[] = {
        {"empty", {}},
        {"header only", bytesFromString("bplist00")},
        {"other version", [] { auto b = bplist({{0x09}}); b[7] = '1'; return b; }()},
        {"array contains itself", bplist({{0xA1, 0}})},
        {"dict loop through child", bplist({{0xD1, 1, 1}, {0xA1, 0}})},
        {"reference past the objects", bplist({{0xA1, 5}})},
        {"top object out of range", bplist({{0x09}}, 3)},
        {"zero reference size", bplist({{0x09}}, 0, 0)},
        {"object count past the table", bplist({{0x09}}, 0, 1, 200)},
        {"string runs past the end", bplist({{0x5F, 0x10, 0xFF}})},
        {"huge count", bplist({{0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
        {"non-string key", bplist({{0xD1, 1, 1}, {0x10, 1}})},
        {"lone surrogate", bplist({{0x61, 0xD8, 0x00}})},
        {"non-ASCII in ASCII string", bplist({{0x51, 0xE9}})},
        {"128-bit too large", bplist({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
        {"unknown marker", bplist({{0x70}})},
        {"set", bplist({{0xC1, 1}, {0x09}})},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read(c.data, &error)) << c.what;
        // Refusing is not enough: the reader must also say why, whichever check caught the damage.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(QSPropertyListSerialization, SharedObjectsCannotExpandWithoutBound) {
    // Each array holds the next one twice: 40 levels would make 2^40 values.
    std::vector<Bytes> objects;
    // Object i refers twice to object i + 1, and object 40 is a plain true. There is no cycle, so
    // a check for loops alone would let these 202 bytes through.
    for (std::uint8_t i = 0; i < 40; ++i) objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    objects.push_back({0x09});
    std::string error;
    EXPECT_FALSE(read(bplist(objects), &error));
    // The wording is checked so that a refusal for some other reason does not count.
    EXPECT_NE(error.find("expands"), std::string::npos) << error;
}

TEST(QSPropertyListSerialization, DamagedCopiesNeverCrash) {
    // Every truncation and a flip of every byte of a real file: each read
    // answers a value or nothing, and never reads out of bounds.
    PlistValue small = PlistDictionary{{"k", PlistArray{1, "two", 3.0, Bytes{4}, PlistDate{5}}}, {"\xC3\xA9", true}};
    Bytes good = writeBinaryPropertyList(small);
    // Results are ignored on purpose, since a damaged binary file may still hold a readable value;
    // what counts is that the call returns.
    for (std::size_t n = 0; n < good.size(); ++n) (void)read(Bytes(good.begin(), good.begin() + n));
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The masks flip the lowest bit, the highest bit and all bits, which turns sizes and
        // offsets into near misses as well as wild values.
        for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[i] ^= mask;
            (void)read(bad);
        }
    }
    std::string xml = writeXMLPropertyList(small);
    // Unlike the binary copies, each XML prefix tried here must be refused. The loop leaves out
    // the prefix that lacks just the final character.
    for (std::size_t n = 0; n + 1 < xml.size(); ++n) EXPECT_FALSE(read(xml.substr(0, n))) << n;
}

TEST(QSPropertyListSerialization, XMLReadingAcceptsTheUsualFormsAndRejectsDamage) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    auto v = read(head + "<!-- c --><dict><key>a&amp;b</key><string><![CDATA[<x>]]>&#x1F600;&#233;</string>"
                         "<key>h</key><integer> 0x1F </integer><key>d</key><date>2001-01-01T00:00:10Z</date>"
                         "<key>b</key><data> AAEC\n  Aw== </data><key>t</key><true></true></dict></plist>");
    ASSERT_TRUE(v);
    // CDATA keeps its angle brackets literally, and the hexadecimal and decimal references that
    // follow it join the same string as UTF-8.
    EXPECT_EQ(*v->objectForKey("a&b"), PlistValue("<x>\xF0\x9F\x98\x80\xC3\xA9"));
    EXPECT_EQ(*v->objectForKey("h"), PlistValue(31));
    EXPECT_EQ(*v->objectForKey("d"), PlistValue(PlistDate{10}));
    // White space inside the base64 text is skipped: AAEC gives the bytes 0, 1, 2 and Aw== gives
    // 3.
    EXPECT_EQ(*v->objectForKey("b"), PlistValue(Bytes{0, 1, 2, 3}));
    EXPECT_EQ(*v->objectForKey("t"), PlistValue(true));
    // A bare value without the plist element is read too.
    EXPECT_EQ(read("<array><string>x</string></array>"), PlistValue(PlistArray{"x"}));

    // Among the less obvious entries, twenty nines exceed 2^64 - 1, entities declared in a DOCTYPE
    // are not expanded, and a declared encoding of UTF-16 is refused although the bytes are plain
    // ASCII.
    const char* bad[] = {
        "",
        "not a plist",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>a</string><true/></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><real>1.5.2</real></plist>",
        "<plist><date>2026-13-01T00:00:00Z</date></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>A*==</data></plist>",
        "<plist><string>x</plist>",
        "<plist><string>&bogus;</string></plist>",
        "<plist><string>&#0;</string></plist>",
        "<plist><string>\xC3</string></plist>",
        "<plist><wat/></plist>",
        "<plist><true>x</true></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><string>a</string></plist> trailing",
        "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>",
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>a</string></plist>",
    };
    for (const char* text : bad) EXPECT_FALSE(read(std::string(text))) << text;

    std::string deep = "<plist>";
    // The tags are never closed, so the text is invalid anyway; the reader must also get through
    // or stop at this depth without exhausting the stack.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    EXPECT_FALSE(read(deep));
}

TEST(QSPropertyListSerialization, WritersRefuseWhatTheFormatCannotHold) {
    EXPECT_THROW(writeBinaryPropertyList(PlistValue(std::string("\xFF\xFE"))), QSPropertyListWriteException);
    EXPECT_THROW(writeXMLPropertyList(PlistDictionary{{"\xC3", 1}}), QSPropertyListWriteException);
    // XML cannot carry most control characters; the binary form can.
    PlistValue bell(std::string("ring\x07"));
    EXPECT_THROW(writeXMLPropertyList(bell), QSPropertyListWriteException);
    EXPECT_EQ(read(writeBinaryPropertyList(bell)), bell);
    // 1e15 seconds is more than 31 million years, far beyond the four-digit year of an XML date.
    EXPECT_THROW(writeXMLPropertyList(PlistDate{1e15}), QSPropertyListWriteException);
}

// Keyed archives refer to their objects by UID, which only the binary
// format holds; every width from one to eight bytes comes back.
TEST(QSPropertyListSerialization, UIDsRoundTripInBinaryOnly) {
    PlistArray uids;
    // The values need at least 1, 1, 2, 3, 5 and 8 bytes, so both sides of the first width limit
    // and the largest value are covered.
    for (std::uint64_t v : {0ULL, 255ULL, 256ULL, 65536ULL, 1ULL << 32, ~0ULL}) uids.push_back(PlistUID{v});
    PlistValue root = PlistDictionary{{"$top", PlistDictionary{{"root", PlistUID{1}}}}, {"uids", uids}};
    EXPECT_EQ(read(writeBinaryPropertyList(root)), root);
    EXPECT_THROW(writeXMLPropertyList(root), QSPropertyListWriteException);
    // A UID marker whose size runs past the object table is damage, not a read.
    EXPECT_FALSE(read(bplist({Bytes{0x87, 0x01}})));
}

}  // namespace
