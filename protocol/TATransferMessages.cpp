/*
 * Packs a transfer request as an options byte, a two-byte count and then path and offset pairs,
 * and unpacks it in the same order.
 */
#include "protocol/TATransferMessages.h"

#include "protocol/TADataWriter.h"

using namespace TADataWriter;

Bytes G_REQUEST_TRANSFER_STREAM_MSG::serialize() const {
    // Even a request without paths encodes to three bytes, so an empty result can only mean this
    // refusal.
    if (paths_.size() > TAMessageFields::kMaxPathListCount) return {};
    Bytes payload;
    appendUnsignedChar(payload, options_);
    appendUnsignedShort(payload, static_cast<std::uint16_t>(paths_.size()));
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        TAField::Path::write(payload, paths_[i]);
        TAField::VarInt::write(payload, i < offsets_.size() ? offsets_[i] : 0);
    }
    return payload;
}

bool G_REQUEST_TRANSFER_STREAM_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    paths_.clear();
    offsets_.clear();
    return decodeWith(payload, [&](TADataCursor& c) {
        options_ = static_cast<std::uint8_t>(c.readTASInt1());
        std::uint16_t count = c.readTAUInt2();
        for (std::uint16_t i = 0; i < count; ++i) {
            // Both reads finish before either list grows, so an item cut off inside its offset
            // leaves the lists equally long.
            auto path = TAField::Path::read(c);
            auto offset = TAField::VarInt::read(c);
            paths_.push_back(std::move(path));
            offsets_.push_back(offset);
        }
    });
}
