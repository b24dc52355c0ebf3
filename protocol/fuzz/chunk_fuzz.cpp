// Chunk parser: any input cuts into the same chunks whether it arrives whole
// or a byte at a time, and routing them into multiplexers never fails.
#include <cstdlib>
#include <map>
#include <memory>

#include "protocol/TAChunk.h"
#include "protocol/TAMultiplexer.h"

namespace {
Bytes cutAll(const std::uint8_t* data, std::size_t size, std::size_t step) {
    TAByteBuffer buffer;
    Bytes cut;  // every chunk re-encoded, back to back
    std::map<int, std::shared_ptr<TAMultiplexer>> receivers;
    for (std::size_t at = 0; at < size; at += step) {
        buffer.append({data + at, std::min(step, size - at)});
        while (auto chunk = TAChunk::withReadBuffer(buffer)) {
            chunk->appendTo(cut);
            auto& receiver = receivers[chunk->hasStreamId() ? chunk->streamId() : -1];
            if (!receiver || receiver->isReceiveCompleted()) receiver = std::make_shared<TAMultiplexer>();
            receiver->processChunk(*chunk);
        }
    }
    return cut;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (cutAll(data, size, size ? size : 1) != cutAll(data, size, 1)) std::abort();
    return 0;
}
