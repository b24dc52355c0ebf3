// The agent's one connection: chunks in on one descriptor (standard input),
// chunks out on another (standard output), moved by the channel pump: its
// reader thread cuts and routes, the main thread writes whatever the task
// list queues. The hello is queued first, when the connection is made, so
// it is the first message on the wire.
//
// Threads: the pump's read loop on the reader thread, its write loop on the
// main thread; the task list carries its own locks.
#pragma once

#include <memory>

#include "protocol/TAMessage.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TAChannelPump.h"

class TAServerConnection {
public:
    // Takes ownership of neither descriptor; the caller keeps them open for
    // the life of the connection.
    TAServerConnection(int inFd, int outFd);
    TAServerConnection(const TAServerConnection&) = delete;
    TAServerConnection& operator=(const TAServerConnection&) = delete;

    const std::shared_ptr<TABaseTaskList>& taskList() const { return pump_.taskList(); }
    TAChannelPump& pump() { return pump_; }
    // Sends one message outside any task.
    void sendMessage(const TAMessage& message);

private:
    TAChannelPump pump_;
};
