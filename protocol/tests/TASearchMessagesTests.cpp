/*
 * Pins the byte layout of the search and file item messages and checks what decoding accepts.
 * Messages are filled, serialized and compared with handwritten bytes, or fed back through
 * decoded, whose result tests false when the bytes are refused. Counts are four bytes, high byte
 * first, and a negative one reads as zero. File items travel as the bytes of asData(), bare in the
 * file messages but wrapped as a string in a results batch.
 */
#include "protocol/TASearchMessages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "foundation/VarendalLogger.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/tests/RecordsTestSupport.h"
#include "testing/LogCapture.h"

namespace {

using namespace tamo::records_test;
using tamo::testing::LogCapture;

// The tests dereference asData() on this item unchecked, so a name and a node type must be enough
// to produce a record.
std::shared_ptr<TAFileItem> namedItem(const std::string& name) {
    auto item = TAFileItem::item();
    item->setFileName(name);
    item->setNodeType(TANodeTypeMacFile);
    return item;
}

TEST(TASearchMessages, StartCarriesPredicateTexts) {
    CS_SPOTLIGHT_SEARCH_START_MSG empty;
    // Two zero counts, predicates first and then scopes. A search without predicates still
    // serializes.
    EXPECT_EQ(empty.serialize(), hex("00 00 00 00 00 00 00 00"));

    CS_SPOTLIGHT_SEARCH_START_MSG start;
    start.setPredicates({TAPredicate::predicateWithFormat("kMDItemFSName == \"notes.txt\""),
                         TAPredicate::predicateWithFormat("kMDItemFSSize > 1000")});
    start.setSearchScopes({"/Data/x", ""});
    EXPECT_EQ(start.serialize(), concat({hex("00 00 00 02"), taString("kMDItemFSName == \"notes.txt\""),
                                         taString("kMDItemFSSize > 1000"), hex("00 00 00 02"), taString("/Data/x"),
                                         taString("")}));
    auto back = decoded<CS_SPOTLIGHT_SEARCH_START_MSG>(start.serialize());
    ASSERT_TRUE(back);
    // Asserted, not just expected, because the next check indexes the second predicate.
    ASSERT_EQ(back->predicates().size(), 2u);
    EXPECT_EQ(*back->predicates()[1], *start.predicates()[1]);
    EXPECT_EQ(back->searchScopes(), start.searchScopes()) << "an empty scope is accepted";
    EXPECT_NE(back->description().find("     kMDItemFSSize > 1000\n"), std::string::npos);
    EXPECT_NE(back->description().find("\n     scope: '/Data/x'"), std::string::npos);

    // One predicate text that does not parse refuses the whole message, and the parser's exception
    // must not escape from decoding.
    EXPECT_FALSE(decoded<CS_SPOTLIGHT_SEARCH_START_MSG>(
        concat({hex("00 00 00 01"), taString("kMDItemFSName =="), hex("00 00 00 00")})));
    // Taken as unsigned, each count would ask for 4294967295 entries.
    EXPECT_TRUE(decoded<CS_SPOTLIGHT_SEARCH_START_MSG>(hex("FF FF FF FF FF FF FF FF"))) << "negative counts read none";

    CS_SPOTLIGHT_SEARCH_CANCEL_MSG cancel;
    cancel.setSearchId(7);
    EXPECT_EQ(cancel.serialize(), hex("00 00 00 07"));
}

TEST(TASearchMessages, ResultsInBatches) {
    // Created before the first decode so that it catches the lines logged from there on.
    LogCapture log;
    SC_SPOTLIGHT_SEARCH_RESULTS_MSG end;
    end.setSearchId(0x01020304);
    end.setSearchEnded(true);
    // Four bytes of search id, one byte for the ended flag, then a four-byte item count.
    EXPECT_EQ(end.serialize(), hex("01 02 03 04 01 00 00 00 00"));
    ASSERT_TRUE(decoded<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>(end.serialize()));
    // 0x01020304 is 16909060 in decimal.
    EXPECT_TRUE(log.contains("Got results for search 16909060 (0) ENDED"));

    SC_SPOTLIGHT_SEARCH_RESULTS_MSG batch;
    // Items and parent paths are parallel lists sharing one count on the wire, so they must be
    // equally long.
    batch.setFileItems({namedItem("a"), namedItem("b")});
    batch.setParentPaths({"/Data/a", "/Data/b"});
    auto back = decoded<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>(batch.serialize());
    ASSERT_TRUE(back);
    EXPECT_TRUE(log.contains("Got results for search 0 (2) ONGOING"));
    ASSERT_EQ(back->fileItems().size(), 2u);
    EXPECT_EQ(back->fileItems()[1]->fileName(), "b");
    EXPECT_EQ(back->parentPaths(), batch.parentPaths());

    // Two items and one path: the peer could not read it, so it is not sent.
    batch.setParentPaths({"/Data/a"});
    // Failure shows as empty bytes plus a log line, not as an exception.
    EXPECT_TRUE(batch.serialize().empty());
    EXPECT_TRUE(log.contains("FAILING to serialize an SC_SPOTLIGHT_SEARCH_RESULTS_MSG"));
    // The count of 2 promises two items and two paths, but the bytes end after the first path.
    Bytes oneShort = concat({hex("00 00 00 00 00 00 00 00 02"), taString(stringFromBytes(*namedItem("a")->asData())),
                             taString(stringFromBytes(*namedItem("b")->asData())), taString("/Data/a")});
    EXPECT_FALSE(decoded<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>(oneShort));
    // The item's bytes are not a readable record, which refuses the batch. The length 3 is needed
    // because the literal starts with a NUL and would otherwise be an empty string.
    EXPECT_FALSE(decoded<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>(
        concat({hex("00 00 00 00 00 00 00 00 01"), taString(std::string("\x00\x01\x02", 3)), taString("/a")})));
    // The count is 80 00 00 05, which is negative when read as signed.
    EXPECT_TRUE(decoded<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>(hex("00 00 00 01 00 80 00 00 05")))
        << "a count with the top bit set reads as no items";
}

TEST(TAFileItemMessages, RecordsInsideMessages) {
    auto item = namedItem("x.txt");
    Bytes record = *item->asData();

    // Two records back to back: decoding takes one and tolerates the bytes after it.
    auto info = decoded<SC_FILE_INFO_MSG>(concat({record, record}));
    ASSERT_TRUE(info) << "the first of the gathered records";
    EXPECT_EQ(info->fileItem()->fileName(), "x.txt");
    EXPECT_FALSE(decoded<SC_FILE_INFO_MSG>(record, 1380)) << "only type 1381 decodes";
    EXPECT_FALSE(decoded<SC_FILE_INFO_MSG>(hex("00 02 00")));

    SC_ADVISORY_FILE_ADDED_MSG added;
    added.setPath("/Data/x.txt");
    added.setFileItem(item);
    // The record follows the path directly, without the length prefix it gets in a results batch.
    EXPECT_EQ(added.serialize(), concat({taString("/Data/x.txt"), record}));
    auto addedBack = decoded<SC_ADVISORY_FILE_ADDED_MSG>(added.serialize());
    ASSERT_TRUE(addedBack);
    EXPECT_EQ(addedBack->fileItem()->fileName(), "x.txt");
    EXPECT_NE(addedBack->description().find(":\n     path: /Data/x.txt\n     fileItem: "), std::string::npos);
    // Here an unreadable record refuses the whole message, unlike in CS_SET_FILE_INFO_MSG below.
    EXPECT_FALSE(decoded<SC_ADVISORY_FILE_ADDED_MSG>(concat({taString("/Data/x.txt"), hex("00 01")})));

    CS_SET_FILE_INFO_MSG set;
    set.setPath("/Data/x.txt");
    set.setFileItem(item);
    auto setBack = decoded<CS_SET_FILE_INFO_MSG>(set.serialize());
    ASSERT_TRUE(setBack);
    EXPECT_EQ(setBack->fileItem()->fileName(), "x.txt");
    // Users of this message must check fileItem() for null even after a successful decode.
    auto badRecord = decoded<CS_SET_FILE_INFO_MSG>(concat({taString("/Data/x.txt"), hex("00 09 80")}));
    ASSERT_TRUE(badRecord) << "the path decodes; the item is left absent";
    EXPECT_EQ(badRecord->fileItem(), nullptr);
    EXPECT_EQ(CS_SET_IN_PROGRESS_FILE_INFO_MSG().type(), 1395);
}

}  // namespace
