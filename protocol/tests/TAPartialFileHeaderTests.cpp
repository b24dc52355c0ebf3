// The partial-file trailer and its client record: byte layouts, reading the
// trailer back from a file's end, and what a damaged trailer gives.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/QSDataCursor.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFileClientData.h"
#include "protocol/TAPartialFileHeader.h"
#include "protocol/tests/TransferTestSupport.h"
#include "testing/LogCapture.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;

namespace {

// Four bytes from the same writer class that the protocol code uses, so the expected records
// follow its byte order.
Bytes u32(std::uint32_t v) {
    Bytes b;
    QSDataWriter::appendUnsignedLong(b, v);
    return b;
}

// The mark that ends each well-formed trailer. Readers look for it at the very end of the file.
Bytes verifier() { return bytesFromString(TAPartialFileHeader::kVerifier); }

// A file of `streamBytes` followed by `trailer`, opened for reading.
struct TrailerFile {
    // Puts the trailer directly behind the stream bytes, the way a partial file lies on disk. The
    // descriptor belongs to this object and is closed with it.
    TrailerFile(const TempDir& dir, const std::string& name, const Bytes& streamBytes, const Bytes& trailer) {
        path = dir.writeFile(name, concat(streamBytes, trailer));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TrailerFile() { ::close(fd); }
    std::string path;
    int fd;
};

}  // namespace

TEST(TAPartialFileClientDataTest, EncodesPresentFieldsInOrder) {
    // The leading length counts what follows it, not itself: 4 for the options word alone.
    EXPECT_EQ(TAPartialFileClientData::data().toData(), concat(u32(4), u32(0)));

    TAPartialFileClientData d;
    d.setUsername("ann");
    d.setPathOnServer("/Boot/a");
    d.setServerHostname("h");
    // One option bit for each field present. Dropping the host name below turns 0xB0000000 into
    // 0x90000000, so its bit is 0x20000000, and the path and the user name hold the other two.
    EXPECT_EQ(d.options(), 0xB0000000u);
    // Four bytes of options, then each string with a two-byte count: 2+7, 2+1 and 2+3, which makes
    // 21.
    Bytes expected = concat(u32(4 + 9 + 3 + 5), u32(0xB0000000));
    // The record's order is fixed as path, host, user, although the user name was set first above.
    for (const std::string s : {"/Boot/a", "h", "ann"}) {
        expected.push_back(0);
        expected.push_back(std::uint8_t(s.size()));
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_EQ(d.toData(), expected);
    auto back = TAPartialFileClientData::fromData(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);

    d.setServerHostname(std::nullopt);
    EXPECT_EQ(d.options(), 0x90000000u);
}

TEST(TAPartialFileClientDataTest, ReadsEdgeRecords) {
    // A length of zero, without even an options word, still counts as a record and reads as one
    // with no options.
    auto empty = TAPartialFileClientData::fromData(u32(0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->options(), 0u);

    // Reserved bytes inside the record and unknown option bits are kept as
    // read; the reserved bytes are not written again.
    auto reserved = TAPartialFileClientData::fromData(concat(u32(7), concat(u32(0x01000000), {9, 9, 9})));
    ASSERT_TRUE(reserved);
    // The length 7 covers the options word and three more bytes that no option bit claims, so
    // those three are kept apart. Written again, the record shrinks to length 4.
    EXPECT_EQ(reserved->futureExpansionData(), (Bytes{9, 9, 9}));
    EXPECT_EQ(reserved->toData(), concat(u32(4), u32(0x01000000)));

    // A stored bookmark is skipped: its bit stays, its value does not.
    auto bookmark = TAPartialFileClientData::fromData(concat(u32(4 + 4), concat(u32(0x40000000), {0, 2, 7, 7})));
    ASSERT_TRUE(bookmark);
    // The four bytes after the options are a count of 2 and two bytes of content. The reader has
    // to step over them by that count.
    EXPECT_TRUE(bookmark->hasBookmark());
    EXPECT_FALSE(bookmark->bookmark());

    std::vector<std::string> logged;
    {
        tamo::testing::LogCapture log;
        // The record claims 1,048,577 bytes while only 16 follow.
        EXPECT_FALSE(TAPartialFileClientData::fromData(concat(u32(0x100001), Bytes(16, 0))));
        // A field that runs past the record's own length.
        EXPECT_FALSE(
            TAPartialFileClientData::fromData(concat(u32(6), concat(u32(0x80000000), {0, 5, 'a', 'b', 'c'}))));
        // The second record has length 6, which leaves two bytes after the options; its string
        // count of 5 points past that end. The lines are copied out here because the capture ends
        // with this block.
        logged = log.lines();
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("Exception occurred while reading TAMO_PARTIAL_FILE_CLIENT_DATA."), std::string::npos);
}

TEST(TAPartialFileHeaderTest, WorkedLayoutAndReadingItBack) {
    TempDir dir;
    auto info = macFileInfo("original name", 3000, 100);
    const Bytes fileInfoBytes = info->toData();
    auto header = TAPartialFileHeader::withFileInfo(info);
    ASSERT_TRUE(header);
    const Bytes& trailer = header->toData();
    // The total covers the file information and the eight-byte client record. It leaves out its
    // own four bytes and the verifier.
    const std::uint32_t T = static_cast<std::uint32_t>(fileInfoBytes.size() + 8);
    EXPECT_EQ(trailer, concat(concat(fileInfoBytes, concat(u32(4), u32(0))), concat(u32(T), verifier())));

    const Bytes stream = macTreePattern(1234, 1);
    TrailerFile file(dir, "renamed on disk", stream, trailer);
    std::uint64_t offset = 0;
    // The name is given by the caller because the user may have renamed the file. It replaces the
    // stored "original name", as the checks below show.
    auto back = TAPartialFileHeader::withPartialFileHandle(file.fd, "renamed on disk", &offset);
    ASSERT_TRUE(back);
    // The trailer is found from the end of the file, and what lies before it is the stream: 1,234
    // bytes here.
    EXPECT_EQ(offset, stream.size());
    EXPECT_EQ(back->fileInfo()->fileName(), "renamed on disk");
    EXPECT_EQ(back->fileInfo()->totalStreamLength(), 3100u);
    EXPECT_EQ(back->clientData(), TAPartialFileClientData::data());
}

TEST(TAPartialFileHeaderTest, ReservedBytesAfterTheClientRecordSurviveARewrite) {
    TempDir dir;
    auto info = macFileInfo("f", 10, 0);
    const Bytes records = concat(info->toData(), concat(u32(4), u32(0)));
    const Bytes reserved{1, 2, 3, 4, 5};
    // The reserved bytes sit between the client record and the total, and the total includes them,
    // hence the added 5. That is how a reader can tell they are there.
    const Bytes trailer =
        concat(concat(records, reserved), concat(u32(static_cast<std::uint32_t>(records.size() + 5)), verifier()));
    TrailerFile file(dir, "f", macTreePattern(10, 2), trailer);
    auto back = TAPartialFileHeader::withPartialFileHandle(file.fd, "f");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->futureExpansionData(), reserved);
    EXPECT_EQ(back->toData(), trailer);
}

TEST(TAPartialFileHeaderTest, DamagedTrailersAreNoPartialFiles) {
    TempDir dir;
    const Bytes records = concat(macFileInfo("f", 10, 0)->toData(), concat(u32(4), u32(0)));
    const std::uint32_t T = static_cast<std::uint32_t>(records.size());
    Bytes badVerifier = verifier();
    // Flips one bit in the last byte, so the whole verifier has to match, not just its beginning.
    badVerifier.back() ^= 1;
    Bytes badRecord = records;
    badRecord[5] = 0;  // the name's length byte: an empty name is no record

    // Each case damages one part: the size, the verifier, the total, or a length inside the
    // records. The lengths must be checked against the total before they are used, since some of
    // them reach far beyond the file.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"shorter than the fixed part", Bytes(38, 0)},
        {"an ordinary file", Bytes(5000, 'x')},
        {"verifier alone", concat(u32(0), verifier())},
        {"wrong verifier", concat(records, concat(u32(T), badVerifier))},
        {"total beyond the file", concat(records, concat(u32(T + 1000), verifier()))},
        {"total of 0xFFFFFFFF", concat(records, concat(u32(0xFFFFFFFF), verifier()))},
        {"file information length beyond the total",
         concat(concat(u32(0x7FFFFFF0), Bytes(8, 0)), concat(u32(12), verifier()))},
        {"client length beyond the total",
         concat(concat(Bytes(records.begin(), records.end() - 8), concat(u32(0x00100000), u32(0))),
                concat(u32(T), verifier()))},
        {"undecodable file information", concat(badRecord, concat(u32(T), verifier()))},
    };
    int n = 0;
    for (const auto& c : cases) {
        // No stream bytes are put in front, so each case is the entire file and an overlong total
        // has nothing else to run into.
        TrailerFile file(dir, "case" + std::to_string(n++), {}, c.bytes);
        EXPECT_FALSE(TAPartialFileHeader::withPartialFileHandle(file.fd, "x")) << c.what;
    }
}
