// Requests and decoders shared by the agent's pipe tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/MacMetadataStore.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TAPartialFile.h"
#include "testing/AgentHarness.h"
#include "testing/TempDir.h"

namespace agenttest {

// Every field a client may ask a listing for.
inline constexpr std::uint32_t kAllListingFields = 0xFFFFF800;

// A listing stream taken apart: the folder's client path, then the first
// and second record of every entry (nullptr for an empty chunk).
struct Listing {
    std::string path;
    std::vector<std::shared_ptr<TAFileItem>> first;
    std::vector<std::shared_ptr<TAFileItem>> second;
    std::size_t chunkCount = 0;
    std::optional<std::string> failure;

    // The entry's two records merged, found by name; null when absent.
    std::shared_ptr<TAFileItem> entry(const std::string& name) const {
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (!first[i] || first[i]->fileName() != name) continue;
            auto merged = TAFileItem::item();
            merged->setUniqueId(first[i]->uniqueId());
            merged->updateFromFileItem(first[i].get());
            if (i < second.size() && second[i]) merged->updateFromFileItem(second[i].get());
            return merged;
        }
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : first) out.push_back(item ? item->fileName() : "");
        return out;
    }
};

// The harness options that run the agent as an ordinary user when the tests
// run as root, who would read everything: from a copy of the program in a
// folder of its own, since the build tree may sit in a private folder (a home
// folder of mode 0700) that this user cannot enter. Keeps the copy while it
// lives.
class OrdinaryUserAgent {
public:
    static constexpr uid_t kUser = 65534;

    OrdinaryUserAgent() {
        if (::geteuid() != 0) return;  // already an ordinary user
        copyFolder_ = std::make_unique<tamo::testing::TempDir>("tamo-agent-program");
        // The harness's own folders are made beside this one.
        if (!othersCanReach(copyFolder_->path())) {
            unavailable_ = "The temporary folder " + copyFolder_->path() +
                           " is closed to other users (set TMPDIR to an open one): the agent cannot run as uid " +
                           std::to_string(kUser) + " there.";
            return;
        }
        const auto program = copyFolder_->path() + "/TamoTool";
        std::error_code ec;
        std::filesystem::copy_file(tamo::testing::AgentHarness::agentPath(), program, ec);
        if (ec || ::chmod(program.c_str(), 0755) != 0 || ::chmod(copyFolder_->path().c_str(), 0755) != 0) {
            unavailable_ = "Cannot copy the agent to " + program + ": " + ec.message();
            return;
        }
        options_.runAsUser = kUser;
        options_.program = program;
    }

    // Why the agent cannot run as that user here; empty when it can.
    const std::string& unavailable() const { return unavailable_; }
    const tamo::testing::AgentHarness::Options& options() const { return options_; }

private:
    // Every folder above `path` lets others through.
    static bool othersCanReach(const std::string& path) {
        for (auto dir = std::filesystem::path(path).parent_path(); !dir.empty(); dir = dir.parent_path()) {
            struct stat st {};
            if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
            if (dir == dir.root_path()) break;
        }
        return true;
    }

    std::unique_ptr<tamo::testing::TempDir> copyFolder_;
    tamo::testing::AgentHarness::Options options_;
    std::string unavailable_;
};

// The transfer stream of a file: data fork then resource fork.
inline Bytes streamOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t forkLength = 0;
    EXPECT_TRUE(tamo::files::resourceForkLength(path, forkLength).ok());
    Bytes fork;
    if (forkLength > 0) {
        EXPECT_TRUE(tamo::files::readResourceFork(path, 0, forkLength, fork).ok());
    }
    out.insert(out.end(), fork.begin(), fork.end());
    return out;
}

// Leaves a partial file at `target` holding the first `held` stream bytes of
// `source`; answers its recorded length.
inline std::uint64_t makePartialFile(const std::string& source, const std::string& target, std::size_t held) {
    static const int kWriter = 0;
    auto info = TAFileInfo::infoWithFile(source, false);
    EXPECT_TRUE(info);
    auto file = TAPartialFile::withFileInfo(info, std::nullopt, target);
    EXPECT_TRUE(file && file->setCurrentWriter(&kWriter));
    const Bytes stream = streamOf(source);
    EXPECT_GE(stream.size(), held);
    file->writeData(std::span(stream).first(held));
    file->flushWriteBuffer();
    const auto length = file->headerOffset();
    file->close();
    return length;
}

inline Listing list(tamo::testing::AgentHarness& agent, const std::string& clientPath,
                    std::uint32_t fields = kAllListingFields) {
    auto request = std::make_shared<CS_REQUEST_DIRECTORY_LISTING_MSG>();
    request->setPath(clientPath);
    request->setOptions(fields);
    auto task = agent.send(request, 1210);
    Listing listing;
    if (!task->waitUntilDone()) {
        listing.failure = "no answer; agent log: " + agent.agentLog();
        return listing;
    }
    listing.failure = task->failure();
    auto payloads = task->streamPayloads();
    listing.chunkCount = payloads.size();
    if (payloads.empty()) return listing;
    TADataCursor cursor{std::span<const std::uint8_t>(payloads[0])};
    listing.path = cursor.readTAString().value_or("");
    const std::size_t entries = (payloads.size() - 1) / 2;
    for (std::size_t i = 0; i < entries; ++i) {
        listing.first.push_back(TAFileItem::fromData(payloads[1 + i]));
        const auto& second = payloads[1 + entries + i];
        listing.second.push_back(second.empty() ? nullptr : TAFileItem::fromData(second));
    }
    return listing;
}

}  // namespace agenttest
