/*
 * Checks how the description of an item is read from disk, turned into a record for the peer and
 * read back. Byte strings written out by hand fix the record's layout, so a change that reader and
 * writer make together still fails. Damaged records must give null instead of a partly filled
 * object. The later tests build on this: conflict descriptors contain two such descriptions, and
 * the prompt message is a list of descriptors.
 */
#include "protocol/TAFileInfo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "foundation/VarendalLogger.h"
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/TABaseFileInfoDisk.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAFileItem.h"
#include "protocol/TASerializer.h"
#include "protocol/tests/RecordsTestSupport.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

using namespace tamo::records_test;
using tamo::testing::LogCapture;
using tamo::testing::TempDir;
using namespace std::chrono;

// The smallest description the record tests use, with none of the optional fields. Callers rely on
// a stream length of 10 and on a fresh object for each call.
std::shared_ptr<TAFileInfo> plainFile() {
    auto info = std::make_shared<TAFileInfo>();
    info->setNodeType(TANodeTypeMacFile);
    info->setFileName("a");
    info->setTotalStreamLength(10);
    return info;
}

TEST(TAFileInfoRecord, WorkedBytes) {
    // The first four bytes count what follows them: 0F is 15, and the whole is 19 bytes. 01 61 is
    // the name "a" behind its length, and 0A is the stream length 10.
    Bytes plain = hex("00 00 00 0F 02 01 61 01 0A 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(plainFile()->toData(), plain);
    auto back = TAFileInfo::fromData(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toData(), plain);
    // The modification date counts as present after reading although plainFile did not set it. It
    // has a fixed place in the record, so absence cannot be expressed.
    EXPECT_TRUE(back->hasField(TAField::fileName | TAField::nodeType | TAField::modificationDate));
    EXPECT_EQ(back->modificationDate(), TADate{}) << "an absent date travels as 0";

    auto full = plainFile();
    full->setMacType(fourCC("TEXT"));
    full->setMacCreator(fourCC("ttxt"));
    full->setComments("c");
    full->setCreationDate(TADate{milliseconds(1)});
    full->setDataForkLength(4);
    full->setResourceForkLength(6);
    full->setFinderFlags(0x00004000);
    full->setLocked(true);
    full->setPermissions(0644);
    full->setSymlinkTarget("t");
    full->setPackageIconFile("Icon");
    full->setPackageIconPath("Contents/Resources/Icon.icns");
    full->setOwner("not in the record");
    // Each optional field set above has one bit: twelve fields, twelve bits from the top of the
    // word, leaving the lowest four clear. The owner has no bit because it is not sent.
    EXPECT_EQ(full->populatedOptions(), 0xFFF0);
    Bytes r = full->toData();
    auto fullBack = TAFileInfo::fromData(r);
    ASSERT_TRUE(fullBack);
    // Equality has to ignore the owner: one side has it set, the other does not, and the two still
    // compare equal.
    EXPECT_EQ(*fullBack, *full);
    EXPECT_EQ(fullBack->owner(), "") << "owner and group do not travel";
    EXPECT_EQ(fullBack->packageIconPath(), "Contents/Resources/Icon.icns");
    // The Finder-flags word comes back as the same four bytes.
    Bytes flagsLockedPerms = hex("00 00 40 00 01 01 A4");
    // Three neighbouring fields in order: the flags 0x00004000 in four bytes, 01 for locked, and
    // 01 A4, which is 0644 in octal. They are searched for because their offset depends on the
    // fields before them.
    EXPECT_NE(std::search(r.begin(), r.end(), flagsLockedPerms.begin(), flagsLockedPerms.end()), r.end());
}

TEST(TAFileInfoRecord, TailsDamageAndEquality) {
    // A longer record keeps what follows the known fields, and drops it when
    // written again.
    Bytes tail = hex("00 00 00 12 02 01 61 01 0A 00 00 00 00 00 00 00 00 00 00 AA BB CC");
    // The length is 0x12, or 18: the 15 bytes of the known fields and three more.
    auto withTail = TAFileInfo::fromData(tail);
    ASSERT_TRUE(withTail);
    EXPECT_EQ(withTail->futureExpansionData(), hex("AA BB CC"));
    EXPECT_EQ(withTail->toData(), plainFile()->toData());

    // In the name cases the length word is adjusted to the changed name, such as 0x11 for the
    // three-byte "../", so the name is the cause of the refusal. In the first case the field bytes
    // exist, but the stated 15 ends before them, and reading must stop at that length.
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"fields past the length", hex("00 00 00 0F 02 01 61 01 0A 00 00 00 00 00 00 00 00 80 00 54 45 58 54")},
        {"length past the data", hex("00 00 00 40 02 01 61 01 0A 00 00 00 00 00 00 00 00 00 00")},
        {"empty name", hex("00 00 00 0E 02 00 01 0A 00 00 00 00 00 00 00 00 00 00")},
        {"a path for a name", hex("00 00 00 11 02 03 2E 2E 2F 01 0A 00 00 00 00 00 00 00 00 00 00")},
        {"dot-dot", hex("00 00 00 10 02 02 2E 2E 01 0A 00 00 00 00 00 00 00 00 00 00")},
        {"NUL in the name", hex("00 00 00 10 02 02 61 00 01 0A 00 00 00 00 00 00 00 00 00 00")},
        {"short", hex("00 00 00 0F 02 01 61")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TAFileInfo::fromData(c.data), nullptr);
    }

    auto a = plainFile(), b = plainFile();
    // 1000.0001 and 1000.0002 seconds differ by a tenth of a millisecond and fall within the same
    // one; 1000.002 is two milliseconds later.
    a->setModificationDate(TADateFromSecondsSince1970(1000.0001));
    b->setModificationDate(TADateFromSecondsSince1970(1000.0002));
    EXPECT_EQ(*a, *b) << "dates compare at millisecond resolution";
    b->setModificationDate(TADateFromSecondsSince1970(1000.002));
    EXPECT_FALSE(*a == *b);

    a->setMacType(fourCC("APPL"));
    auto item = a->toFileItem();
    EXPECT_EQ(item->fileName(), "a");
    EXPECT_EQ(item->macType(), fourCC("APPL"));
    EXPECT_TRUE(item->hasField(TAField::modificationDate));
}

// Real items in a temporary folder.
TEST(TAFileInfoFromDisk, FilesFoldersLinksAndPackages) {
    TempDir dir;
    auto file = dir.writeFile("ten.txt", "0123456789");
    auto info = TAFileInfo::infoWithFile(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileName(), "ten.txt");
    // The file has ten data bytes and no resource fork, so the total equals the file size.
    EXPECT_EQ(info->totalStreamLength(), 10u);
    EXPECT_EQ(info->resolvedLocalPath(), file);
    EXPECT_EQ(info->owner(), TAUserNameForId(::geteuid()));
    EXPECT_EQ(info->group(), TAGroupNameForId(::getegid()));
    auto serializer = info->serializer();
    ASSERT_TRUE(serializer);
    EXPECT_EQ(info->serializer(), serializer) << "made once and kept";
    auto again = TAFileInfo::fromData(info->toData());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *info);

    ASSERT_EQ(::symlink("../somewhere/else", (dir / "link").c_str()), 0);
    auto link = TAFileInfo::infoWithFile(dir / "link", false);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->nodeType(), TANodeTypeSymbolicLink);
    // A link's description leaves out the date and has no stream; what it has to carry is the
    // target text, here one that leads nowhere.
    EXPECT_FALSE(link->hasField(TAField::modificationDate));
    EXPECT_EQ(link->dataForkLength(), 0u);
    EXPECT_EQ(link->totalStreamLength(), 0u);
    EXPECT_EQ(link->symlinkTarget(), "../somewhere/else");

    dir.writeFile("folder/inside", "12345");
    auto folder = TAFileInfo::infoWithFile(dir / "folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->nodeType(), TANodeTypeDirectory);
    // The five bytes of the inner file are not counted. A folder has no stream of its own, which
    // is also why it has no serializer.
    EXPECT_EQ(folder->totalStreamLength(), 0u);
    EXPECT_EQ(folder->serializer(), nullptr);
    EXPECT_EQ(link->serializer(), nullptr);

    dir.writeFile("Tool.app/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIconFile</key><string>Tool</string></dict></plist>\n");
    dir.writeFile("Tool.app/Contents/Resources/Tool.icns", "icns");
    auto package = TAFileInfo::infoWithFile(dir / "Tool.app");
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->isPackage());
    EXPECT_EQ(package->totalStreamLength(), 0u);
    // The plist value is kept as written, without an extension. The path gets ".icns" added and is
    // relative to the package, so it means the same on the peer's disk.
    EXPECT_EQ(package->packageIconFile(), "Tool");
    EXPECT_EQ(package->packageIconPath(), "Contents/Resources/Tool.icns");
    EXPECT_FALSE(package->isPartialPackage());

    // This folder, even empty, is what marks the package as partial. No type or creator is set
    // here, so the two codes checked below come from the package being recognised.
    dir.makeDir("Partial.app/Contents/ContainedPackage");
    auto partial = TAFileInfo::infoWithFile(dir / "Partial.app");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->isPartialPackage());
    EXPECT_EQ(partial->macType(), fourCC("APPL"));
    EXPECT_EQ(partial->macCreator(), fourCC("TApp"));

    // An Info.plist naming an icon outside the package gives no icon path.
    dir.writeFile("Sly.app/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIconFile</key><string>../../ten.txt</string></dict></plist>\n");
    auto sly = TAFileInfo::infoWithFile(dir / "Sly.app");
    ASSERT_TRUE(sly);
    EXPECT_FALSE(sly->hasPackageIconPath());
}

TEST(TAFileInfoFromDisk, WhatCannotBeSent) {
    TempDir dir;
    EXPECT_EQ(TAFileInfo::infoWithFile(dir / "missing"), nullptr);
    // A name that is not UTF-8 has no record form: the sender reports the item unreadable.
    auto latin1 = dir.writeFile("caf\xE9", "x");
    EXPECT_EQ(TAFileInfo::infoWithFile(latin1, false), nullptr);

    auto held = dir.writeFile("held", "x");
    int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Without the third argument the lock is ignored. With it the file must be free of an
    // exclusive lock held elsewhere, so the same call succeeds again once the descriptor is
    // closed.
    EXPECT_NE(TAFileInfo::infoWithFile(held, false), nullptr);
    EXPECT_EQ(TAFileInfo::infoWithFile(held, false, true), nullptr) << "held exclusively elsewhere";
    ::close(fd);
    EXPECT_NE(TAFileInfo::infoWithFile(held, false, true), nullptr);
}

// The two sides differ on purpose: stream lengths 10 and 20, and only the local one partial. A
// record that swapped them would not pass the comparisons.
std::shared_ptr<TAConflictDescriptor> conflict(const std::string& name) {
    auto d = TAConflictDescriptor::descriptor();
    d->setLocalPath("/Users/me/" + name);
    auto local = plainFile();
    local->setFileName(name);
    d->setLocalFileInfo(local);
    d->setRemotePath("/Data/" + name);
    auto remote = plainFile();
    remote->setFileName(name);
    remote->setTotalStreamLength(20);
    d->setRemoteFileInfo(remote);
    d->setLocalPartial(true);
    return d;
}

TEST(TAConflictDescriptor, RecordsAndThePrompt) {
    LogCapture log;
    auto d = conflict("x");
    Bytes r = d->toData();
    auto back = TAConflictDescriptor::fromData(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->localPath(), "/Users/me/x");
    EXPECT_EQ(back->remotePath(), "/Data/x");
    EXPECT_EQ(*back->localFileInfo(), *d->localFileInfo());
    EXPECT_EQ(*back->remoteFileInfo(), *d->remoteFileInfo());
    EXPECT_TRUE(back->localPartial());
    EXPECT_FALSE(back->remotePartial());
    // Three missing bytes make the whole descriptor unreadable. The failure is logged and returned
    // as null, so it does not reach the caller as an exception.
    EXPECT_EQ(TAConflictDescriptor::fromData(Bytes(r.begin(), r.end() - 3)), nullptr);
    EXPECT_TRUE(log.contains("exception reading TAConflictDescriptor from binary rep; ignoring..."));

    SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG prompt;
    auto y = conflict("y");
    // The first descriptor is given twice. The second copy is dropped and the order of first
    // appearance kept, so y is at index 1 after the round trip.
    prompt.setConflicts({d, y, d});
    EXPECT_EQ(prompt.conflicts().size(), 2u) << "a set holds each descriptor once";
    Bytes payload = prompt.serialize();
    SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG received;
    ASSERT_TRUE(received.initWithType(5110, payload));
    ASSERT_EQ(received.conflicts().size(), 2u);
    EXPECT_EQ(received.conflicts()[1]->remotePath(), "/Data/y");

    // An empty payload is a valid message without conflicts, and it replaces the two read before.
    EXPECT_TRUE(received.initWithType(5110, {}));
    EXPECT_TRUE(received.conflicts().empty());
    // The payload has no count: each record follows its own two-byte length. This takes the first
    // length and record, 2 + r.size() bytes, then a length of 0. The FF after it would spoil the
    // list if reading went on.
    Bytes endMarker = concat({Bytes(payload.begin(), payload.begin() + 2 + static_cast<long>(r.size())), hex("00 00 FF")});
    ASSERT_TRUE(received.initWithType(5110, endMarker)) << "a record of length 0 ends the list";
    EXPECT_EQ(received.conflicts().size(), 1u);

    // Cuts into the second record. Although the first is complete, the message as a whole is
    // refused.
    Bytes cut(payload.begin(), payload.end() - 5);
    EXPECT_FALSE(received.initWithType(5110, cut));
    EXPECT_TRUE(log.contains("Deserialization exception processing SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG ("));
}

}  // namespace
