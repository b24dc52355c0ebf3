// Folder listings through the real agent on a pipe, against real folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "foundation/QSBytes.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TABaseFileInfo.h"
#include "protocol/TAControlMessages.h"
#include "testing/ProcessRunner.h"

using agenttest::list;
using agenttest::Listing;
using tamo::testing::AgentHarness;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace tf = tamo::files;

namespace {

// The bits a first-pass record may carry. The metadata test clears them with ~ and expects zero
// left, so any other field moved into the first pass fails there.
constexpr std::uint32_t kFirstRecordFields =
    TAFileItemFieldFileName | TAFileItemFieldNodeType | TAFileItemFieldInvisible;

}  // namespace

TEST(AgentListing, RootListsOneDiskRecordPerVolumeThenEmptyChunks) {
    AgentHarness agent;
    // Not volumes: a dot entry and a plain file beside the links.
    ASSERT_EQ(::symlink("/", (agent.volumesFolder() + "/.hidden").c_str()), 0);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the listing is asked for.
    std::ofstream(agent.volumesFolder() + "/stray") << "not a volume";

    Listing root = list(agent, "/");
    ASSERT_FALSE(root.failure) << *root.failure;
    EXPECT_EQ(root.path, "/");
    EXPECT_THAT(root.names(), UnorderedElementsAre("Boot", "Test"));
    // Two volumes give two first records and two second chunks, and one more chunk closes the
    // stream: 2 * 2 + 1 = 5.
    EXPECT_EQ(root.chunkCount, 5u);
    for (std::size_t i = 0; i < root.first.size(); ++i) {
        const auto& disk = root.first[i];
        ASSERT_TRUE(disk);
        // The identifier is the record's position in the first pass, counted from zero; the second
        // pass relies on the same number to find its entry.
        EXPECT_EQ(disk->uniqueId(), i);
        EXPECT_EQ(disk->macType(), fourCC("hdsk"));
        EXPECT_EQ(disk->macCreator(), fourCC("MACS"));
        EXPECT_EQ(disk->nodeType(), TANodeTypeFile);
        EXPECT_TRUE(disk->isDisk());
        EXPECT_FALSE(root.second[i]) << "a volume's second chunk is empty";
    }
}

// One folder holds an example of each kind of entry, so the test can check both the split of
// fields between the passes and the values once the two records are read together.
TEST(AgentListing, FolderEntriesCarryTheirMetadataInTwoPasses) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tree.writeFile("docs/plain.txt", "hello");
    tree.makeDir("docs/sub");
    tree.writeFile("docs/.profile", "x");
    ASSERT_EQ(::symlink("plain.txt", (tree / "docs/link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", (tree / "docs/broken").c_str()), 0);
    const auto typed = tree.writeFile("docs/typed", "data");
    tf::FinderInfo info{};
    tf::setTypeCode(info, fourCC("TEXT"));
    tf::setCreatorCode(info, fourCC("ttxt"));
    // The label sits in bits 1 to 3 of the Finder flags, so 0x000E shifted right by one is 7, the
    // number expected from labelInteger() below.
    tf::setFinderFlags(info, 0x000E);  // label 7
    ASSERT_TRUE(tf::writeFinderInfo(typed, info));
    const auto forked = tree.writeFile("docs/forked", "data fork");
    const Bytes fork(1000, 0x5A);
    ASSERT_TRUE(tf::writeResourceFork(forked, 0, fork));
    // This fixes the precondition for the name check: with a sidecar known to be on disk, the
    // absence of "._forked" from the names shows that the agent left it out.
    ASSERT_EQ(::access((tree / "docs/._forked").c_str(), F_OK), 0) << "the fork lives in a sidecar";

    Listing docs = list(agent, "/Test/docs");
    ASSERT_FALSE(docs.failure) << *docs.failure;
    EXPECT_EQ(docs.path, "/Test/docs");
    EXPECT_THAT(docs.names(),
                UnorderedElementsAre("plain.txt", "sub", ".profile", "link", "broken", "typed", "forked"));
    // Seven entries give seven first records, seven second records and a closing chunk, 15 in all.
    // The sidecar adds none.
    EXPECT_EQ(docs.chunkCount, 2 * docs.first.size() + 1);

    for (std::size_t i = 0; i < docs.first.size(); ++i) {
        ASSERT_TRUE(docs.first[i]);
        ASSERT_TRUE(docs.second[i]);
        EXPECT_EQ(docs.first[i]->uniqueId(), i);
        EXPECT_EQ(docs.second[i]->uniqueId(), i) << "both records of an entry share its index";
        EXPECT_EQ(docs.first[i]->flags() & ~kFirstRecordFields, 0u) << "the first pass stays small";
        // The name and kind belong to the first pass alone. A second record is tied to its entry
        // by uniqueId(), so repeating them would only lengthen the stream.
        EXPECT_EQ(docs.second[i]->flags() & (TAFileItemFieldFileName | TAFileItemFieldNodeType), 0u);
    }

    // entry() answers for both passes: the kind below can only have come from the first record and
    // the size only from the second, as the flag checks above have shown.
    auto plain = docs.entry("plain.txt");
    EXPECT_EQ(plain->nodeType(), TANodeTypeMacFile);
    EXPECT_EQ(plain->fileSize(), 5u);
    EXPECT_FALSE(plain->invisible());
    // Ten characters is the length of a mode string as ls prints it, such as -rw-r--r--.
    EXPECT_EQ(plain->permissionsString().size(), 10u);
    // The agent, linked statically, reads the names from /etc/passwd and
    // /etc/group; they are the names the system's own look-ups give.
    EXPECT_EQ(plain->owner(), TAUserNameForId(::geteuid()));
    // A new file takes the effective group of the process that makes it, unless its folder has the
    // set-group-ID bit, hence getegid() here.
    EXPECT_EQ(plain->group(), TAGroupNameForId(::getegid()));

    EXPECT_EQ(docs.entry("sub")->nodeType(), TANodeTypeDirectory);
    EXPECT_TRUE(docs.entry(".profile")->invisible());

    auto link = docs.entry("link");
    EXPECT_TRUE(link->isSymbolicLink());
    // The link was stored with the relative target "plain.txt". The agent answers with the full
    // path as a client would ask for it, beginning at the volume name and not at the local root.
    EXPECT_EQ(link->aliasSymlinkTarget(), std::optional<std::string>("/Test/docs/plain.txt"));
    EXPECT_TRUE(docs.entry("broken")->isInvalidAliasOrSymbolicLink());
    // A link takes the kind of what it leads to; one that leads nowhere is a link.
    EXPECT_EQ(link->nodeType(), TANodeTypeMacFile);
    EXPECT_EQ(docs.entry("broken")->nodeType(), TANodeTypeSymbolicLink);

    auto typedItem = docs.entry("typed");
    EXPECT_EQ(typedItem->macType(), fourCC("TEXT"));
    EXPECT_EQ(typedItem->macCreator(), fourCC("ttxt"));
    EXPECT_EQ(typedItem->labelInteger(), 7);

    auto forkedItem = docs.entry("forked");
    // "data fork" is 9 bytes and the resource fork 1000, so the size is 1009.
    EXPECT_EQ(forkedItem->fileSize(), 9u + fork.size()) << "sizes count the fork";
    EXPECT_NE(forkedItem->remoteIconRef(), 0u);
}

TEST(AgentListing, EmptyFolderIsOneChunkAndNarrowMaskGivesBareSecondRecords) {
    AgentHarness agent;
    agent.testTree().makeDir("empty");
    agent.testTree().writeFile("few/a", "1");

    Listing empty = list(agent, "/Test/empty");
    ASSERT_FALSE(empty.failure) << *empty.failure;
    // With no entries the count 2 * n + 1 comes down to the closing chunk alone, which still
    // carries the folder's path.
    EXPECT_EQ(empty.chunkCount, 1u);
    EXPECT_EQ(empty.path, "/Test/empty");

    Listing few = list(agent, "/Test/few", TAFileItemFieldFileName | TAFileItemFieldNodeType);
    ASSERT_EQ(few.second.size(), 1u);
    ASSERT_TRUE(few.second[0]);
    // Both fields asked for went out in the first record, so nothing is left for the second. It is
    // sent all the same, with no field set, which keeps one second record for each entry.
    EXPECT_EQ(few.second[0]->flags(), 0u);
    EXPECT_EQ(few.first[0]->flags() & TAFileItemFieldInvisible, TAFileItemFieldInvisible)
        << "the invisible flag comes in the first record even when not asked for";
}

TEST(AgentListing, BootVolumeMarksSystemNamesInvisibleWithoutHidingThem) {
    AgentHarness agent;
    // The mask leaves out the invisible flag on purpose: the checks below depend on the first
    // record bringing it unasked.
    Listing boot = list(agent, "/Boot", TAFileItemFieldFileName | TAFileItemFieldNodeType);
    ASSERT_FALSE(boot.failure) << *boot.failure;
    EXPECT_EQ(boot.path, "/Boot");
    for (const char* name : {"usr", "etc", "bin", "tmp"}) {
        auto item = boot.entry(name);
        if (!item) continue;  // not every system has each
        EXPECT_TRUE(item->invisible()) << name;
    }
    // The loop above skips names it cannot find and would pass on an empty listing; this line
    // makes sure that at least one system name was really there to check.
    ASSERT_TRUE(boot.entry("usr"));
    // The counterexample: the mark goes by name, so an ordinary folder at the same level must stay
    // visible.
    if (auto home = boot.entry("home")) {
        EXPECT_FALSE(home->invisible());
    }
}

TEST(AgentListing, FailuresAnswerWithATextInsteadOfTheStream) {
    AgentHarness agent;
    agent.testTree().writeFile("file.txt", "x");
    struct Case {
        const char* path;
        const char* failure;
    };
    // The first four texts repeat the path just as it was sent. "/Test/../Test" would lead to an
    // existing folder if ".." were followed, yet it is answered as missing, and so is a path
    // without a leading slash. The last path exists but is no folder, and gets a text without the
    // path.
    const Case cases[] = {
        {"/Test/missing", "The directory /Test/missing does not exist."},
        {"/NoSuchVolume/x", "The directory /NoSuchVolume/x does not exist."},
        {"/Test/../Test", "The directory /Test/../Test does not exist."},
        {"Test", "The directory Test does not exist."},
        {"/Test/file.txt", "Could not read directory contents"},
    };
    for (const auto& c : cases) {
        Listing listing = list(agent, c.path);
        EXPECT_EQ(listing.failure, std::optional<std::string>(c.failure)) << c.path;
        // A failure takes the place of the whole stream: not even the closing chunk that an empty
        // folder gets is sent.
        EXPECT_EQ(listing.chunkCount, 0u) << c.path;
    }
}

TEST(AgentListing, UnreadableFolderIsRefused) {
    // Permission bits do not stop root, so the refusal can only be seen from an agent running as
    // an ordinary user. Being declared first, this object also outlives the agent that uses its
    // options.
    const agenttest::OrdinaryUserAgent user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    AgentHarness agent(user.options());
    const auto locked = agent.testTree().makeDir("locked");
    agent.testTree().writeFile("locked/secret", "x");
    // The mode is taken away only after the file has been made inside, since a folder without
    // write and search permission would refuse the new entry to an ordinary user.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // The folder's mode is put back right after the answer and before the check, so a failed
    // expectation does not leave a folder that cannot be emptied.
    Listing listing = list(agent, "/Test/locked");
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(listing.failure, std::optional<std::string>("Insufficient access privileges for operation"));
}

TEST(AgentListing, ListingFollowsAFolderLinkAndNamesItsTarget) {
    AgentHarness agent;
    agent.testTree().writeFile("real/inside", "x");
    ASSERT_EQ(::symlink((agent.testTree() / "real").c_str(), (agent.testTree() / "alias").c_str()), 0);
    Listing listing = list(agent, "/Test/alias");
    ASSERT_FALSE(listing.failure) << *listing.failure;
    // The link holds an absolute local path, but the answer names its target under the volume, and
    // by its own name instead of "alias".
    EXPECT_EQ(listing.path, "/Test/real");
    EXPECT_THAT(listing.names(), ElementsAre("inside"));
}

TEST(AgentListing, MetadataInAttributesAndInSidecarsListAlike) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    tf::FinderInfo info{};
    tf::setTypeCode(info, fourCC("TEXT"));
    tf::setCreatorCode(info, fourCC("ttxt"));
    tf::setFinderFlags(info, 0x000E);  // label 7
    const Bytes fork(100, 0x5A);
    // In milliseconds, as the check below reads it: a billion seconds after 1970, in September
    // 2001. A file just made by the test cannot have this date by itself, so a match proves that
    // the stored one was read.
    constexpr std::int64_t kCreated = 1000000000000;
    // The same metadata stored both ways: as attributes, and in the sidecar
    // as on a file system that takes no user attributes.
    for (const bool sidecarForm : {false, true}) {
        const auto file = tree.writeFile(sidecarForm ? "both/sidecar" : "both/attributes", "abc");
        tf::setForceSidecarStore(sidecarForm);
        // The chain stops at the first write that fails. The lock comes last, so none of the other
        // writes has to change a file already locked.
        const bool stored = tf::writeFinderInfo(file, info).ok() && tf::writeComment(file, "a note").ok() &&
                            tf::writeCreationDate(file, kCreated).ok() && tf::writeResourceFork(file, 0, fork).ok() &&
                            tf::writeLocked(file, true).ok();
        // The switch outlives this loop, so it is turned off before the assertion: a failing
        // ASSERT leaves the test at once and would otherwise leave sidecars forced for the tests
        // that follow.
        tf::setForceSidecarStore(false);
        ASSERT_TRUE(stored) << file;
    }
    // A "._" file without its item is an ordinary entry.
    tree.writeFile("both/._orphan", "not a sidecar of anything here");

    Listing both = list(agent, "/Test/both");
    ASSERT_FALSE(both.failure) << *both.failure;
    // "._sidecar" is missing from the names because its item is there, while "._orphan" has no
    // item called "orphan" and is listed.
    EXPECT_THAT(both.names(), UnorderedElementsAre("attributes", "sidecar", "._orphan"));
    for (const char* name : {"attributes", "sidecar"}) {
        auto item = both.entry(name);
        ASSERT_TRUE(item) << name;
        EXPECT_EQ(item->macType(), fourCC("TEXT")) << name;
        EXPECT_EQ(item->macCreator(), fourCC("ttxt")) << name;
        EXPECT_EQ(item->labelInteger(), 7) << name;
        EXPECT_EQ(item->creationDate(), std::optional<TADate>(TADate(std::chrono::milliseconds(kCreated)))) << name;
        EXPECT_TRUE(item->locked()) << name;
        // Three bytes of "abc" and a fork of 100 make 103, wherever the fork is stored.
        EXPECT_EQ(item->fileSize(), 3u + fork.size()) << name;
        EXPECT_TRUE(item->hasFullComments()) << name;
        EXPECT_EQ(item->fullComments(), "a note") << name;
        EXPECT_EQ(item->shortComments(), std::optional<std::string>("a note")) << name;
    }
    EXPECT_EQ(both.entry("._orphan")->fileSize(), 30u);
}

// A folder of several batches: every entry once, its second record carrying
// its own size (the records are matched by index across the two passes), and
// the sidecars, wherever they fall in the folder's order, kept out as entries
// but read for their items.
TEST(AgentListing, AFolderOfManyBatchesMatchesBothRecordsOfEveryEntry) {
    AgentHarness agent;
    const auto& tree = agent.testTree();
    // 3172 entries: three full runs of 1024 and a remainder of 100.
    constexpr int kEntries = 3 * 1024 + 100;
    const Bytes fork(10, 0x5A);
    for (int i = 0; i < kEntries; ++i) {
        // 7919 shares no factor with 3172, so i * 7919 % 3172 gives each number from 0 to 3171
        // once, in scattered order: f0, f1575, f3150, f1553 and so on. The content length i % 97
        // differs between neighbours, so a record matched to the wrong entry is likely to show a
        // wrong size.
        const auto file = tree.writeFile("many/f" + std::to_string(i * 7919 % kEntries), std::string(i % 97, 'x'));
        // Seven files get a fork, those with i = 0, 500, up to 3000. Their sidecars must not raise
        // the number of entries checked below.
        if (i % 500 == 0) {
            tf::setForceSidecarStore(true);
            ASSERT_TRUE(tf::writeResourceFork(file, 0, fork));
            tf::setForceSidecarStore(false);
        }
    }
    Listing listing = list(agent, "/Test/many");
    ASSERT_FALSE(listing.failure) << *listing.failure;
    ASSERT_EQ(listing.first.size(), std::size_t(kEntries));
    ASSERT_EQ(listing.second.size(), std::size_t(kEntries));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < listing.first.size(); ++i) {
        ASSERT_TRUE(listing.first[i] && listing.second[i]) << i;
        EXPECT_EQ(listing.first[i]->uniqueId(), i);
        EXPECT_EQ(listing.second[i]->uniqueId(), i);
        const std::string name = listing.first[i]->fileName();
        // This catches a sidecar listed as an entry, whose name would begin with "._", before
        // std::stoi meets a name without a number.
        ASSERT_TRUE(name.starts_with("f")) << name;
        seen.insert(name);
        const int number = std::stoi(name.substr(1));
        // The search turns the name back into the i it was written with: f1575 gives 1. It ends
        // because each number below kEntries has exactly one such i, so a foreign number would
        // keep it running.
        int written = 0;
        while (written * 7919 % kEntries != number) ++written;
        // For i = 500 the content is 500 % 97 = 15 bytes and the fork adds 10, so 25 is expected.
        const std::uint64_t size = std::uint64_t(written % 97) + (written % 500 == 0 ? fork.size() : 0);
        EXPECT_EQ(listing.second[i]->fileSize(), size) << name;
    }
    // The vectors' lengths alone would not show one entry listed twice and another left out; the
    // set drops repeats, so its size does.
    EXPECT_EQ(seen.size(), std::size_t(kEntries));
}

TEST(AgentListing, EntriesTheAgentCannotReadKeepTheirRecords) {
    const agenttest::OrdinaryUserAgent user;
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    AgentHarness agent(user.options());
    const auto& tree = agent.testTree();
    tf::FinderInfo info{};
    tf::setTypeCode(info, fourCC("TEXT"));
    for (const char* name : {"some/open", "some/secret"}) ASSERT_TRUE(tf::writeFinderInfo(tree.writeFile(name, "x"), info));
    tree.writeFile("some/bare", "x");
    // The type is written before the mode is cleared, so the file does have Finder information
    // that the agent cannot get at.
    ASSERT_EQ(::chmod((tree / "some/secret").c_str(), 0), 0);

    Listing some = list(agent, "/Test/some");
    ASSERT_FALSE(some.failure) << *some.failure;
    auto open = some.entry("open");
    EXPECT_EQ(open->macType(), fourCC("TEXT"));
    EXPECT_FALSE(open->serverCantRead());
    auto bare = some.entry("bare");
    // The flag tells two cases apart: set with a zero type means the agent looked and found none,
    // while a clear flag, as for "secret" below, means it could not look.
    EXPECT_NE(bare->flags() & TAFileItemFieldMacType, 0u) << "no Finder information reads as zero type";
    EXPECT_EQ(bare->macType(), 0u);
    // Its attributes cannot be read, so it carries none of their fields.
    auto secret = some.entry("secret");
    EXPECT_TRUE(secret->serverCantRead());
    EXPECT_EQ(secret->flags() & (TAFileItemFieldMacType | TAFileItemFieldMacCreator), 0u);
    // The size comes through because a file's status needs only access to its folder, not
    // permission to read the file.
    EXPECT_EQ(secret->fileSize(), 1u);
}

// ---- A large listing beside other requests ----

namespace {

constexpr int kLargeFolderEntries = 100000;

// A folder of that many empty files, made in the agent's test tree.
std::string makeLargeFolder(const AgentHarness& agent) {
    const auto folder = agent.testTree().makeDir("large");
    for (int i = 0; i < kLargeFolderEntries; ++i) {
        const auto path = folder + "/file-" + std::to_string(i);
        // O_EXCL makes an existing name an error, so a finished loop means that exactly this many
        // new files were made. Any failure gives an empty path, which the caller must test for.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return {};
        ::close(fd);
    }
    return folder;
}

// Unlike list(), this does not wait for the end: the caller gets the running request and can ping,
// cancel or close the input meanwhile. The folder has to be there already.
std::shared_ptr<tamo::testing::AgentRequest> startLargeListing(AgentHarness& agent) {
    auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
    request->setPath("/Test/large");
    request->setOptions(agenttest::kAllListingFields);
    return agent.send(request, 1210);
}

// The round trip of one ping; nothing when no answer came in time.
std::optional<std::chrono::milliseconds> pingRoundTrip(AgentHarness& agent,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The steady clock is not moved by changes to the system time. The timestamp put into the ping
    // is a fixed value and plays no part in the measurement.
    const auto sent = std::chrono::steady_clock::now();
    auto ping = std::make_shared<G_PING_MSG>();
    ping->setTimestamp1(TADate{std::chrono::milliseconds(1700000000123)});
    auto task = agent.send(ping);
    if (!task->waitUntilDone(timeout) || task->replies().size() != 1) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
}

}  // namespace

// A pipe under a sidecar's name would hold up whoever opens it until a
// writer comes: the listing must neither wait for one nor hold up a ping.
TEST(AgentListing, PipeUnderASidecarNameHoldsUpNothing) {
    AgentHarness agent;
    agent.testTree().writeFile("held/item", "x");
    const auto pipe = agent.testTree() / "held/._item";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
    request->setPath("/Test/held");
    request->setOptions(agenttest::kAllListingFields);
    // The listing is sent first and not waited for, so the ping that follows reaches an agent that
    // already has the pipe to deal with.
    auto listing = agent.send(request, 1210);
    // The check is whether there is a value, not what it is: a round trip of 0 ms passes, and only
    // a missing answer fails.
    EXPECT_TRUE(pingRoundTrip(agent, std::chrono::seconds(5))) << "the ping waited for the listing";
    ASSERT_TRUE(listing->waitUntilDone(std::chrono::seconds(5))) << "the listing waited for a writer";
    // The pipe is no sidecar: it is listed as an entry of its own.
    EXPECT_EQ(listing->streamPayloads().size(), 5u);
}

// The listing's disk reads must not hold up the agent's other streams, and
// a listing stops mid-way when cancelled or when the input ends. One folder
// for all three: making and removing 100,000 files is most of the time.
// The agent's memory while it lists does not follow the folder's size: the
// names are read a batch at a time in each pass. Before, a folder's every
// name (here 300,000 of 40 bytes) stayed in memory for the whole listing.
TEST(AgentListing, ALargeFolderIsListedInTheMemoryOfASmallOne) {
#ifdef TAMO_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizer's allocator keeps what is freed; the agent's own memory is not what it measures";
#endif
    AgentHarness agent;
    constexpr int kEntries = 300000;
    const auto folder = agent.testTree().makeDir("wide");
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        // The slash, 30 letters and dashes and nine digits make 40 bytes, well within the buffer.
        // Padding with zeros keeps all names the same length.
        std::snprintf(name, sizeof name, "/an-entry-with-a-name-of-forty-%09d", i);
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    const std::string proc = "/proc/" + std::to_string(agent.pid());
    const auto kibibytes = [&](const std::string& key) {
        std::ifstream status(proc + "/status");
        // A status line looks like "VmRSS:   1234 kB". The colon in the comparison rules out
        // longer keys, and std::stoull skips the blanks and stops before the unit. A key that is
        // not found gives 0, which the assertion on the first reading catches.
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
        return 0ull;
    };
    // An answered ping shows that the agent is up and serving, so its start is not counted as
    // growth.
    ASSERT_TRUE(pingRoundTrip(agent));
    // The peak starts again from what the agent holds now.
    { std::ofstream(proc + "/clear_refs") << "5"; }
    // VmRSS is the memory held now and VmHWM the peak. It is read after the peak was reset and
    // before the request goes out, so the difference at the end belongs to the listing.
    const auto before = kibibytes("VmRSS");
    ASSERT_GT(before, 0u);

    auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
    request->setPath("/Test/wide");
    request->setOptions(agenttest::kAllListingFields);
    auto listing = agent.send(request, 1210);
    // The stream runs to 600,001 chunks that nobody looks at here, so the test does not collect
    // them.
    listing->setKeepsPayloads(false);
    ASSERT_TRUE(listing->waitUntilDone(std::chrono::minutes(3))) << agent.agentLog();
    EXPECT_FALSE(listing->failure());
    const auto peak = kibibytes("VmHWM");
    // The allowance is 8192 KiB. The names alone, 300,000 times 40 bytes, come to about 11,700
    // KiB, so an agent holding them all would go over it.
    EXPECT_LT(peak, before + 8 * 1024) << "the agent grew from " << before << " KiB to " << peak
                                       << " KiB while it listed " << kEntries << " entries";
}

TEST(AgentListing, ALargeListingSharesTheAgentAndStopsMidStream) {
    AgentHarness agent;
    ASSERT_FALSE(makeLargeFolder(agent).empty());
    // Atomic because chunks are counted as they arrive while the test reads the number. It is
    // declared before the observer, so it is still there when the observer goes.
    std::atomic<std::size_t> chunks{0};
    const auto observing = agent.observeChunks([&](const TAChunk&) { ++chunks; });
    // The caller passes the count as it stands once its listing was sent, and the wait is for more
    // than 1000 further chunks. That is far beyond what a few pings add and far below the whole
    // stream.
    const auto streamStarted = [&](std::size_t before) {
        return tamo::testing::waitFor([&] { return chunks > before + 1000; }, std::chrono::seconds(20));
    };

    // Pings one after another for as long as the listing streams.
    auto listing = startLargeListing(agent);
    ASSERT_TRUE(streamStarted(0)) << "the listing did not start; agent log: " << agent.agentLog();
    std::vector<std::chrono::milliseconds> midStream;
    while (midStream.size() < 20) {
        const auto roundTrip = pingRoundTrip(agent);
        ASSERT_TRUE(roundTrip) << "a ping went unanswered during the listing";
        // A wait of zero only asks whether the listing is over. It comes after the ping, so a
        // round trip that ended after the listing did is left out of the samples.
        if (listing->waitUntilDone(std::chrono::milliseconds(0))) break;
        midStream.push_back(*roundTrip);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(listing->waitUntilDone(std::chrono::minutes(2)));
    EXPECT_EQ(listing->streamPayloads().size(), 2u * kLargeFolderEntries + 1);
    // Fewer samples would make the median meaningless, and an empty vector would make the accesses
    // below undefined.
    ASSERT_GE(midStream.size(), 3u) << "the listing ended before the pings could be measured";
    // The median: one ping delayed by the machine's load is not a stall.
    std::ranges::sort(midStream);
    // With 20 samples this is the eleventh smallest. The looser bound on the largest one still
    // catches a single long stall.
    EXPECT_LT(midStream[midStream.size() / 2], std::chrono::milliseconds(100));
    EXPECT_LT(midStream.back(), std::chrono::seconds(2));

    auto cancelled = startLargeListing(agent);
    ASSERT_TRUE(streamStarted(chunks));
    auto cancel = std::make_shared<G_CANCEL_REQUEST_MSG>();
    // The cancel message is a request of its own and names the listing to stop by that listing's
    // identifier.
    cancel->setContainedRequestId(cancelled->requestId());
    (void)agent.send(cancel);
    ASSERT_TRUE(cancelled->waitUntilDone(std::chrono::seconds(20))) << "the cancelled stream did not end";
    // Done alone could also mean that the listing ran to its end; fewer than 200,001 chunks shows
    // that it was cut short.
    EXPECT_LT(cancelled->streamPayloads().size(), 2u * kLargeFolderEntries + 1);
    // Its reading has stopped and its stream is gone: the agent serves others.
    EXPECT_TRUE(pingRoundTrip(agent));
    EXPECT_EQ(list(agent, "/Test", TAFileItemFieldFileName).names(), std::vector<std::string>{"large"});

    auto abandoned = startLargeListing(agent);
    ASSERT_TRUE(streamStarted(chunks));
    // This case comes last because the agent takes no more requests once its input is closed. Zero
    // is expected although a listing was still streaming.
    EXPECT_EQ(agent.closeInputAndWait(), 0);
}
