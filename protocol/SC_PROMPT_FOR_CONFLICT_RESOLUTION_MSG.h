// 5110: during an upload, the conflicting items the resume comparison found,
// for the user to skip, trash or cancel; answered with
// CS_GUI_CALLOUT_EVENT_MSG. Its own encoder and decoder: the records run to
// the end of the payload without a count.
#pragma once

#include <memory>
#include <vector>

#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAMessageFields.h"

class SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG : public TADeclaredMessage<SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG> {
public:
    static constexpr std::int16_t kType = 5110;
    static constexpr std::uint32_t kLengthLimit = kUnlimitedMessageLength;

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
