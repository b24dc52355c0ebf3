// The agent's answer to a folder-listing request (1200): the listing stream
// 1210 under the request's identifier. One chunk with the folder's client
// path, then one small record per entry (name, node type, invisibility),
// then one fuller record per entry with the requested fields; records are
// matched by the entry's index, so the names of a large folder reach the
// client first. The folder is read a batch of entries at a time in each
// pass (TAListingEntries): a listing's memory does not follow its size.
//
// The request is examined on the reader thread. The records are read from
// the disk by the listing's read-ahead thread, never under the outgoing
// queue's lock; the stream is queued once its first record is ready and
// leaves the send order whenever it has handed out every ready record. The
// stream's chunks are produced on the writer's thread (the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TamoTool/TAListingFolder.h"
#include "TamoTool/TAListingReadAhead.h"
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
    // Also stops the read-ahead, and so lets a waiting stream end.
    void end() override;

    const std::string& basePath() const { return basePath_; }

private:
    // Run on the read-ahead thread: queues the stream at its first record,
    // puts it back in the send order at later ones.
    void recordsReady();

    // Set on the reader thread before the stream is queued.
    std::string basePath_;
    std::shared_ptr<CS_REQUEST_DIRECTORY_LISTING_MSG> requestMessage_;
    std::chrono::steady_clock::time_point startTime_;
    std::unique_ptr<TAListingReadAhead> readAhead_;  // set before its thread starts
    bool queued_ = false;                           // the read-ahead thread's
    // The writer's thread's, once queued.
    mutable bool loggedEnd_ = false;
    Bytes currentPayload_;  // the segment last answered, alive until the next call
};
