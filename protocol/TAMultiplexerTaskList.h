// What a multiplexer needs of the task list it belongs to: the calls it
// makes on its own. The task list of each connection (tasks/) implements it;
// everything else the list does (stream and request ids, routing tables, the
// prioritised send queue) it does to multiplexers, not for them.
#pragma once

#include <memory>

class TAMessageFactory;
class TAMultiplexer;

class TAMultiplexerTaskList {
public:
    virtual ~TAMultiplexerTaskList() = default;

    // Queues `multiplexer` for sending: the list gives it a stream id, takes
    // one chunk at a time from it and keeps it until its final chunk has gone.
    virtual void addMultiplexer(const std::shared_ptr<TAMultiplexer>& multiplexer) = 0;

    // Unbinds `multiplexer` from the incoming stream id it is bound to and
    // clears its in-table flag (setIsInDemultiplexerQueue(false)). Called from
    // the multiplexer's own receiveCompleted(), so the list must not assume
    // the call may drop the last reference: the router that called
    // processChunk() holds one.
    virtual void removeDemultiplexer(TAMultiplexer& multiplexer) = 0;

    // The type map this side decodes with: a stream may gather only as much
    // as its type's class on this side allows, so a type this side does not
    // read is held to the base limit, whatever another side's class lifts.
    virtual const TAMessageFactory& receivingMessageFactory() const = 0;
};
