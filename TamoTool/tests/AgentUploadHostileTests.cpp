// The agent receiving an upload from a sender that does not play by the
// rules: a test double speaks the wire (start-upload, then the transfer
// stream the agent asks for, chunk by chunk) and names items that climb out
// of the destination, lie beside the requested item, sit "inside" a link it
// sent earlier, or carry more bytes than announced. Whatever it sends,
// nothing appears outside the destination and the upload fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "protocol/TAChunk.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataWriter.h"
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TATransferMessages.h"
#include "testing/AgentHarness.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tamo::testing::AgentHarness;
using tamo::testing::AgentRequest;

constexpr std::int16_t kStreamType = 1470;
constexpr std::uint8_t kStreamId = 201;

// One step of the double's stream: a metadata block or raw item data.
struct Step {
    enum Kind { folderEnd, header, data } kind;
    std::string path;                   // client form (folderEnd, header)
    std::shared_ptr<TAFileInfo> info;   // header
    std::uint64_t length = 0;           // header: announced stream length
    Bytes bytes;                        // data
};

Bytes blockOf(const Step& step) {
    Bytes out;
    switch (step.kind) {
        case Step::folderEnd:
            QSDataWriter::appendUnsignedChar(out, 0x40);
            TADataWriter::appendTAString(out, step.path);
            break;
        case Step::header:
            QSDataWriter::appendUnsignedChar(out, 0x80);
            TADataWriter::appendTAString(out, step.path);
            {
                const Bytes record = step.info->toData();
                out.insert(out.end(), record.begin(), record.end());
            }
            TADataWriter::appendTAVariableInt(out, step.length);
            break;
        case Step::data:
            out = step.bytes;
            break;
    }
    return out;
}

Bytes chunkBytes(std::uint8_t flags, std::int16_t type, std::uint16_t rid, const Bytes& payload,
                 std::uint8_t streamId = 0) {
    TAChunk chunk;
    std::uint8_t options = flags | TAChunk::kHasPayloadLength;
    if (flags & TAChunk::kInitialChunk) options |= TAChunk::kHasMessageType | TAChunk::kHasRequestId;
    if (streamId != 0) options |= TAChunk::kHasStreamId;
    chunk.setOptions(options);
    chunk.setStreamId(streamId);
    chunk.setMessageType(type);
    chunk.setRequestId(rid);
    chunk.setPayload(payload);
    chunk.setChunkPayloadLength(static_cast<std::uint16_t>(payload.size()));
    return chunk.asData();
}

// The first of the agent's replies on the upload's request that `wanted` accepts.
template <typename Predicate>
std::shared_ptr<TAMessage> waitForReply(const AgentRequest& upload, Predicate wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& reply : upload.replies())
            if (wanted(*reply)) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

// Every path under `root`, relative, links not followed.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

class AgentUploadHostile : public ::testing::Test {
protected:
    void SetUp() override {
        dest_ = agent_.testTree().path() + "/dest";
        outside_ = agent_.testTree().path() + "/outside";
        fs::create_directories(dest_);
        fs::create_directories(outside_);
        // Items whose information the double sends.
        fs::create_directories(source_.path() + "/A");
        std::ofstream(source_.path() + "/file") << "bytes";
        fs::create_symlink(outside_, source_.path() + "/link");
    }

    std::shared_ptr<TAFileInfo> info(const std::string& name) const {
        return TAFileInfo::infoWithFile(source_.path() + "/" + name, false);
    }

    // Starts an upload of the client's "/src/A" into "/Test/dest", answers
    // the agent's transfer request with `steps` (one chunk each, the last
    // one final) and a success, and answers the agent's last word.
    std::shared_ptr<TAMessage> upload(const std::vector<Step>& steps) {
        auto start = std::make_shared<CS_START_UPLOAD_MSG>();
        start->setPaths({"/src/A"});
        start->setDestinationDir("/Test/dest");
        // Kept open past its first reply: the upload's whole conversation
        // runs on its request identifier.
        auto request = agent_.send(start, kStreamType);
        auto transfer = std::dynamic_pointer_cast<G_REQUEST_TRANSFER_STREAM_MSG>(
            waitForReply(*request, [](const TAMessage& m) { return m.type() == G_REQUEST_TRANSFER_STREAM_MSG::kType; }));
        EXPECT_TRUE(transfer) << agent_.agentLog();
        if (!transfer) return nullptr;
        EXPECT_EQ(transfer->paths(), std::vector<std::string>{"/src/A"});
        const std::uint16_t rid = request->requestId();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            std::uint8_t flags = 0;
            if (i == 0) flags |= TAChunk::kInitialChunk;
            if (i + 1 == steps.size()) flags |= TAChunk::kFinalChunk;
            agent_.writeRaw(chunkBytes(flags, kStreamType, rid, blockOf(steps[i]), kStreamId));
        }
        agent_.writeRaw(chunkBytes(TAChunk::kInitialChunk | TAChunk::kFinalChunk, SC_GENERIC_SUCCESS_MSG::kType, rid, {}));
        auto end = waitForReply(*request, [](const TAMessage& m) { return m.isFailureMessage() || m.isSuccessMessage(); });
        EXPECT_TRUE(end) << agent_.agentLog();
        return end;
    }

    AgentHarness agent_;
    tamo::testing::TempDir source_;
    std::string dest_;
    std::string outside_;
};

TEST_F(AgentUploadHostile, AWellFormedStreamArrives) {
    auto end = upload({{Step::header, "/src/A", info("A"), 0, {}},
                       {Step::header, "/src/A/file", info("file"), 5, {}},
                       {Step::data, "", nullptr, 0, Bytes{'b', 'y', 't', 'e', 's'}},
                       {Step::folderEnd, "/src/A", nullptr, 0, {}}});
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->isSuccessMessage()) << end->errorString().value_or("") << agent_.agentLog();
    std::ifstream in(dest_ + "/A/file");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "bytes");
}

TEST_F(AgentUploadHostile, NothingLandsOutsideTheDestination) {
    const Bytes evil{'e', 'v', 'i', 'l'};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"climbs out with ..",
         {{Step::header, "/src/A", info("A"), 0, {}},
          {Step::header, "/src/A/../../outside/x", info("file"), 4, {}},
          {Step::data, "", nullptr, 0, evil}}},
        {"a dot component", {{Step::header, "/src/A/./x", info("file"), 4, {}}, {Step::data, "", nullptr, 0, evil}}},
        {"beside the requested item",
         {{Step::header, "/src/B", info("file"), 4, {}}, {Step::data, "", nullptr, 0, evil}}},
        {"a prefix that is no parent",
         {{Step::header, "/src/AB", info("file"), 4, {}}, {Step::data, "", nullptr, 0, evil}}},
        {"inside a link it sent",
         {{Step::header, "/src/A", info("A"), 0, {}},
          {Step::header, "/src/A/link", info("link"), 0, {}},
          {Step::header, "/src/A/link/x", info("file"), 4, {}},
          {Step::data, "", nullptr, 0, evil}}},
        {"dates a folder through a link",
         {{Step::header, "/src/A", info("A"), 0, {}},
          {Step::header, "/src/A/link", info("link"), 0, {}},
          {Step::header, "/src/A/link", info("A"), 0, {}},
          {Step::folderEnd, "/src/A/link", nullptr, 0, {}}}},
        {"more bytes than announced",
         {{Step::header, "/src/A", info("A"), 0, {}},
          {Step::header, "/src/A/short", info("file"), 2, {}},
          {Step::data, "", nullptr, 0, evil}}},
    };
    struct stat before {};
    ASSERT_EQ(::stat(outside_.c_str(), &before), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        ::chmod(outside_.c_str(), 0700);
        const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimes(outside_.c_str(), old);
        ASSERT_EQ(::stat(outside_.c_str(), &before), 0);
        auto end = upload(c.steps);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->isFailureMessage());
        // The failure is answered before the agent closes what the item
        // left behind; a ping routed after it returns once that is done.
        ASSERT_TRUE(agent_.send(std::make_shared<G_PING_MSG>())->waitUntilDone());
        // One look at the whole tree: only the requested item's own tree
        // in the destination, nothing outside it.
        for (const auto& p : treeOf(agent_.testTree().path()))
            EXPECT_TRUE(p == "dest" || p == "outside" || p == "dest/A" || p.rfind("dest/A/", 0) == 0) << p;
        struct stat after {};
        ASSERT_EQ(::stat(outside_.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        // Bytes past what the header announced are never written, not
        // even the part that would have fitted.
        std::ifstream in(dest_ + "/A/short", std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find("ev"), std::string::npos);
    }
}

// A manifest that names an item "inside" a link of the destination as a
// conflict cannot get what the link points at trashed.
TEST_F(AgentUploadHostile, TrashingAConflictNeverFollowsALink) {
    fs::create_directories(dest_ + "/A");
    fs::create_symlink(outside_, dest_ + "/A/link");
    std::ofstream(outside_ + "/victim") << "not yours";

    auto start = std::make_shared<CS_START_UPLOAD_MSG>();
    start->setPaths({"/src/A"});
    start->setDestinationDir("/Test/dest");
    auto request = agent_.send(start, kStreamType);
    const std::uint16_t rid = request->requestId();
    auto answer = [&](std::int32_t code) {
        CS_GUI_CALLOUT_EVENT_MSG event;
        event.setEventCode(code);
        const Bytes payload = event.serialize();
        agent_.writeRaw(chunkBytes(TAChunk::kInitialChunk | TAChunk::kFinalChunk, CS_GUI_CALLOUT_EVENT_MSG::kType,
                                   rid, payload));
    };
    auto is = [](std::int16_t type) { return [type](const TAMessage& m) { return m.type() == type; }; };
    // A exists: merge, then the manifest the double makes up.
    ASSERT_TRUE(waitForReply(*request, is(SC_COLLIDING_FOLDERS_PROMPT_MSG::kType))) << agent_.agentLog();
    answer(CS_GUI_CALLOUT_EVENT_MSG::kMergeTransfer);
    ASSERT_TRUE(waitForReply(*request, is(G_REQUEST_RESUME_MANIFEST_MSG::kType))) << agent_.agentLog();
    TATransferBlock::ManifestRecord folder{"/src/A", 0, info("A"), 0, nullptr};
    TATransferBlock::ManifestRecord victim{"/src/A/link/victim", 0, info("file"), 5, nullptr};
    agent_.writeRaw(chunkBytes(TAChunk::kInitialChunk, 1430, rid, TATransferBlock::encodeManifestRecord(folder), kStreamId));
    agent_.writeRaw(chunkBytes(TAChunk::kFinalChunk, 1430, rid, TATransferBlock::encodeManifestRecord(victim), kStreamId));
    ASSERT_TRUE(waitForReply(*request, is(SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::kType))) << agent_.agentLog();
    answer(CS_GUI_CALLOUT_EVENT_MSG::kTrashConflicts);
    auto end = waitForReply(*request, [](const TAMessage& m) { return m.isFailureMessage() || m.isSuccessMessage(); });
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->isFailureMessage()) << agent_.agentLog();
    EXPECT_TRUE(fs::exists(outside_ + "/victim"));
    EXPECT_TRUE(fs::is_symlink(dest_ + "/A/link"));
}

}  // namespace
