// A peer that names items outside the destination, or sends a link and then
// items "inside" it: everything lands inside the destination or is refused,
// and nothing is written outside.
#include <filesystem>

#include <gtest/gtest.h>

#include "protocol/tests/ProtocolTestSupport.h"
#include "protocol/TADestinationFolder.h"
#include "protocol/TAPartialFile.h"
#include "protocol/tests/TransferTestSupport.h"

using namespace tamo::transfer_test;
using tamo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using tamo::protocol_test::kWriter;

struct Item {
    std::string path;  // as the peer names it, below the destination
    std::uint8_t nodeType;
    std::size_t length;  // stream bytes of a file
    std::string linkTarget;
};

// What a receiver does with each item of the stream, through the same
// partial files and destination folder; answers whether the item was made.
bool receive(const std::shared_ptr<TADestinationFolder>& dest, const Item& item) {
    const std::string local = dest->path() + "/" + item.path;
    if (item.nodeType == TANodeTypeDirectory) return static_cast<bool>(dest->makeDirectory(local));
    auto info = macFileInfo(fs::path(item.path).filename().string(), item.length, 0);
    info->setNodeType(item.nodeType);
    if (item.nodeType == TANodeTypeSymbolicLink) {
        info->setSymlinkTarget(item.linkTarget);
        info->setTotalStreamLength(0);
    }
    auto file = TAPartialFile::withFileInfo(info, std::nullopt, local, dest);
    if (!file || !file->setCurrentWriter(&kWriter)) return false;
    try {
        const Bytes bytes = macTreePattern(item.length, 7);
        for (std::size_t at = 0; at < bytes.size(); at += 2048)
            file->writeData(std::span<const std::uint8_t>(bytes).subspan(at, std::min<std::size_t>(2048, bytes.size() - at)));
        return file->closeAndDeserializeIfComplete().status == TAPartialFileCompletionStatus::completed;
    } catch (const TAPartialFileException&) {
        return false;
    }
}

}  // namespace

TEST(TAHostileStreamTest, NothingIsWrittenOutsideTheDestination) {
    TempDir root;
    const std::string destination = root.makeDir("dest");
    const std::string outside = root.makeDir("outside");
    auto dest = TADestinationFolder::withPath(destination);
    ASSERT_TRUE(dest);

    const struct {
        Item item;
        bool made;
    } stream[] = {
        {{"../escape.txt", TANodeTypeMacFile, 10, ""}, false},
        {{"a/../../escape2.txt", TANodeTypeMacFile, 100000, ""}, false},
        {{"..", TANodeTypeDirectory, 0, ""}, false},
        {{"link", TANodeTypeSymbolicLink, 0, outside}, true},
        {{"link/inside.txt", TANodeTypeMacFile, 10, ""}, false},
        {{"link/big.bin", TANodeTypeMacFile, 100000, ""}, false},
        {{"link/sub", TANodeTypeDirectory, 0, ""}, false},
        {{"up", TANodeTypeSymbolicLink, 0, ".."}, true},
        {{"up/outside/x", TANodeTypeMacFile, 10, ""}, false},
        {{"dir", TANodeTypeDirectory, 0, ""}, true},
        {{"dir/ok.txt", TANodeTypeMacFile, 70000, ""}, true},
        {{"dir/nested/deep.txt", TANodeTypeMacFile, 10, ""}, true},
        // A link over an existing file never replaces it.
        {{"dir/ok.txt", TANodeTypeSymbolicLink, 0, "/etc/passwd"}, false},
    };
    for (const auto& s : stream) EXPECT_EQ(receive(dest, s.item), s.made) << s.item.path;

    EXPECT_TRUE(fs::is_empty(outside));
    std::vector<std::string> inRoot;
    for (const auto& entry : fs::directory_iterator(root.path())) inRoot.push_back(entry.path().filename());
    std::sort(inRoot.begin(), inRoot.end());
    EXPECT_EQ(inRoot, (std::vector<std::string>{"dest", "outside"}));
    EXPECT_TRUE(fs::is_symlink(destination + "/link"));
    EXPECT_EQ(tamo::testing::readFileBytes(destination + "/dir/ok.txt"), macTreePattern(70000, 7));
    EXPECT_TRUE(fs::is_regular_file(destination + "/dir/nested/deep.txt"));
}
