// The agent's answer to a folder-listing request (1200): the listing stream
// 1210 under the request's identifier. One chunk with the folder's client
// path, then one small record per entry (name, node type, invisibility),
// then one fuller record per entry with the requested fields; records are
// matched by the entry's index. Metadata is read lazily as each chunk is
// taken, so the names of a large folder reach the client first.
//
// The request is examined on the reader thread; the stream is produced on
// the writer's thread (the main thread), which alone touches the queue of
// chunkers and the counters after the task has been queued.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TamoTool/TAFileItemChunker.h"
#include "TamoTool/TAListingFolder.h"
#include "protocol/TAFileOperationMessages.h"
#include "tasks/TATask.h"

class TAServerListDirectoryTask : public TATask {
public:
    static constexpr std::int16_t kListingStreamType = 1210;

    // The names marked invisible in the startup disk's top folder.
    static const std::vector<std::string>& hiddenFiles();

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    bool hasMorePayload() const override;
    std::span<const std::uint8_t> getNextPayloadSegment() override;
    void sendCompleted() override;

    // Of the names, those not beginning with "." whose item in basePath
    // (a final link not followed) is a folder or a symbolic link.
    std::vector<std::string> checkVolumesDirContents(const std::vector<std::string>& names) const;

    const std::string& basePath() const { return basePath_; }

private:
    // Entry names in the file system's order, without "." and "..", and
    // without the sidecars that travel with their items, and what the
    // readers of those entries share; false when the folder cannot be read.
    static bool readEntryNames(const std::string& folder, std::vector<std::string>& names,
                               std::shared_ptr<TAListingFolder>& listingFolder);

    std::string basePath_;
    std::shared_ptr<TAListingFolder> listingFolder_;
    std::vector<std::string> subpaths_;
    std::deque<std::unique_ptr<TAFileItemChunker>> chunkers_;
    bool hidesSystemNames_ = false;
    std::shared_ptr<CS_REQUEST_DIRECTORY_LISTING_MSG> requestMessage_;
    std::uint32_t subpathIndex_ = 0;
    bool sentFirstChunk_ = false;
    mutable bool loggedEnd_ = false;
    std::chrono::steady_clock::time_point startTime_;
    Bytes currentPayload_;  // the segment last answered, alive until the next call
};
