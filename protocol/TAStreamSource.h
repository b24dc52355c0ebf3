// What a sending transfer pulls an item's stream from: the item itself
// (TASerializer) or a partial file that may still be arriving
// (TAPartialFileDataProvider). Both serve the same bytes, data fork then
// resource fork, from a start offset set before the first piece.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/QSBytes.h"

class TAStreamSource {
public:
    // The transfer stream's piece size: one chunk payload of the sender.
    static constexpr std::uint32_t kTransferPieceSize = 2048;

    virtual ~TAStreamSource() = default;

    // Up to n bytes of the stream; empty at its end (or, for a partial file
    // that is still growing, when nothing more is on disk yet).
    virtual std::optional<Bytes> provideDataOfLength(std::uint32_t n) = 0;
    std::optional<Bytes> provideData() { return provideDataOfLength(kTransferPieceSize); }

    virtual void setStartingOffset(std::uint64_t offset) = 0;
};
