/*
 * Carries a list of conflict descriptors as consecutive TAData records with no count in front, so
 * the payload's end marks the list's end. Both ways of filling the list keep null pointers out,
 * which lets serialize dereference each entry unchecked.
 */
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"

#include <algorithm>

#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"

void SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts) {
    // A set of descriptors: each object once.
    conflicts_.clear();
    // Duplicates are judged by pointer, not content; the first occurrence keeps its place.
    for (auto& c : conflicts)
        if (c && std::find(conflicts_.begin(), conflicts_.end(), c) == conflicts_.end()) conflicts_.push_back(c);
}

Bytes SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::serialize() const {
    Bytes payload;
    for (const auto& c : conflicts_) TADataWriter::appendTAData(payload, c->toData());
    return payload;
}

bool SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    conflicts_.clear();
    try {
        TADataCursor c(payload);
        while (c.hasMoreData()) {
            auto record = c.readTAData();
            if (!record) break;
            auto descriptor = TAConflictDescriptor::fromData(*record);
            // Caught below, so one bad descriptor makes the result false; descriptors read before
            // it remain in conflicts_.
            if (!descriptor) throw TADataCursorInvalidDataException("Invalid data. (conflict descriptor)");
            conflicts_.push_back(std::move(descriptor));
        }
        return true;
    } catch (const TAException& e) {
        VLOG_DEBUG("Deserialization exception processing SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG (%@)...ignoring.",
                   e.reason());
        return false;
    }
}
