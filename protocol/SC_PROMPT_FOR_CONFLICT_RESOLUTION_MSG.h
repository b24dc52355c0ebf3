// 5110: during an upload, the conflicting items the resume comparison found,
// for the user to skip, trash or cancel; answered with
// CS_GUI_CALLOUT_EVENT_MSG.
#pragma once

#include <memory>
#include <vector>

#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAMessage.h"

class SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG : public TAMessage {
public:
    static constexpr std::int16_t kType = 5110;
    SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG() : TAMessage(kType) {}
    std::uint32_t maxMessageLength() const override { return kUnlimitedMessageLength; }

    // Each descriptor once, in the order given.
    const std::vector<std::shared_ptr<TAConflictDescriptor>>& conflicts() const { return conflicts_; }
    void setConflicts(std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts);

    // One 2-byte data field per descriptor. Raises
    // TAInternalInconsistencyException for a descriptor over 65535 bytes.
    Bytes serialize() const override;
    // Reads records until the payload ends or a record of length 0.
    bool deserialize(std::span<const std::uint8_t> payload, std::int16_t type) override;

private:
    std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts_;
};
