// The receiver of every incoming stream that no task waits for: gathers
// it, decodes it with the agent's type map and hands the message to the
// task it is about, or starts the server task its type calls for. Made by
// the agent's host on the reader thread; used there only.
#pragma once

#include <memory>

#include "protocol/TAMessage.h"
#include "protocol/TAMultiplexer.h"

class TABaseTaskList;

class TAServerMessageDemultiplexer : public TAMultiplexer {
public:
    void receiveCompleted() override;

    // The routing of one complete message: to the task registered under the
    // request it is about, else to a new server task of its type
    // (TAServerTaskFactory), else logged and dropped. A running task comes
    // first even for a type that starts tasks: a second task answering
    // under the same identifier would leave the peer unable to tell the two
    // answers apart.
    static void routeMessage(const std::shared_ptr<TAMessage>& message, TABaseTaskList& list);
};
