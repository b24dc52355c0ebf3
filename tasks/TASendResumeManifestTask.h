// The sending side of a resume manifest: answers a manifest request (1420)
// with the manifest stream (1430) on the request's identifier, one record
// per chunk for every item the path-set walk yields, so the receiving side
// can decide per item what it still needs. Items that cannot be read are
// left out with a notice (305). The stream ends with the chunk that carries
// the final flag; no end message follows.
//
// Threads and locks as TASendStreamTask: the request on the routing
// thread, the records under the queue lock on the writer's thread, the
// notices and the task's end in didFinishNextChunk with the lock released.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tasks/TAPathSetEnumerator.h"
#include "tasks/TASendStreamTask.h"

class TASendResumeManifestTask : public TASendStreamTask {
public:
    static constexpr std::int16_t kManifestStreamType = 1430;
    static constexpr std::int32_t kManifestStreamPriority = -1;

    TASendResumeManifestTask();

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void didFinishNextChunk() override;

private:
    bool prepareNextSegment() override;

    std::unique_ptr<TAPathSetEnumerator> enumerator_;  // set before the stream is queued
    // The writer's thread's.
    std::array<Bytes, 2> records_;  // a record handed out stays valid while the next is made
    std::size_t recordIndex_ = 0;
    bool finished_ = false;
};
