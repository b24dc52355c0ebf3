// The agent's answer to a Get Info request (1380) and its variant for a
// partially transferred item (1385): the item's records as the stream 1381
// under the request's identifier, one record per chunk (two for an ordinary
// item, one for a volume or a partial file). The request is examined on
// the reader thread; the records are read when the writer takes the chunks.
#pragma once

#include <cstdint>
#include <memory>

#include "TamoTool/TAFileItemChunker.h"
#include "foundation/QSBytes.h"
#include "tasks/TATask.h"

class TAServerGetInfoTask : public TATask {
public:
    static constexpr std::int16_t kFileInfoStreamType = 1381;

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    bool hasMorePayload() const override;
    std::span<const std::uint8_t> getNextPayloadSegment() override;
    void sendCompleted() override;

private:
    // Set on the reader thread before the stream is queued, then the writer's.
    std::unique_ptr<TAFileItemChunker> chunker_;
    bool sentFirstChunk_ = false;
    Bytes currentPayload_;  // the segment last answered, alive until the next call
};
