// A one-shot sender for a single message that belongs to no task's own
// stream (replies, notices, the agent's answers). Make it with
// std::make_shared, set its task list, call sendMessage(); the task list
// keeps it until its last chunk has gone, so the caller may drop it at once.
#pragma once

#include "protocol/TAMessage.h"
#include "protocol/TAMultiplexer.h"

class TAMessageMultiplexer : public TAMultiplexer {
public:
    // Copies the message's priority, request id and type, takes its payload
    // as the send buffer and queues itself on its task list. A multiplexer
    // whose task list has gone (the connection has ended) sends nothing.
    void sendMessage(const TAMessage& message);
};
