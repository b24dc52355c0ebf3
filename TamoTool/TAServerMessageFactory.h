// The agent's vocabulary of incoming messages: which class a received type
// decodes as. It is the message half of the agent's one table
// (TAServerTaskFactory.h). Immutable: safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/TAMessageFactory.h"

class TAServerMessageFactory {
public:
    // The rows, as tests walk them.
    static std::span<const TAMessageClass> messageTable() { return shared().table(); }
    // The type map of the table (what the agent's task list decodes with).
    static const TAMessageFactory& shared();
    static const TAMessageClass& classForType(std::int16_t type) { return shared().classForType(type); }
    // Nothing when the class refuses the payload (it does not decode, or is
    // longer than the class's limit).
    static std::shared_ptr<TAMessage> messageWithType(std::int16_t type, std::span<const std::uint8_t> payload) {
        return shared().messageWithType(type, payload);
    }
};
