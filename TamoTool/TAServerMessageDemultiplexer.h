// The receiver of every incoming stream that no task waits for: gathers
// it, decodes it with the agent's type map and routes the message to a new
// server task or to the task that owns its request identifier. Made by the
// agent's task list on the reader thread; used there only.
#pragma once

#include <memory>

#include "protocol/TAMessage.h"
#include "protocol/TAMultiplexer.h"

class TABaseTaskList;

class TAServerMessageDemultiplexer : public TAMultiplexer {
public:
    void receiveCompleted() override;

    // The routing of one complete message. A request whose identifier a
    // running task already holds goes to that task: the routing of the
    // task core would start a second task answering under the same
    // identifier, and the peer could not tell the two answers apart.
    static void routeMessage(const std::shared_ptr<TAMessage>& message, TABaseTaskList& list);
};
