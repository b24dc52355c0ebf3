// Requests and decoders shared by the agent's pipe tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "protocol/TADataCursor.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileOperationMessages.h"
#include "testing/AgentHarness.h"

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
