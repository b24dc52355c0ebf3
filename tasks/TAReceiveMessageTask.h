// Made for a message nobody waited for (a one-chunk reply, or the first
// chunk of an unbound stream): once the message is whole it hands it to the
// task that owns its request identifier, completes, and announces the
// message as "<type>TAMessageReceiptNotification" on the connection's
// centre. Running from creation; never started.
#pragma once

#include "tasks/TATask.h"

class TAReceiveMessageTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    void setMessage(const std::shared_ptr<TAMessage>& message);
    const std::shared_ptr<TAMessage>& message() const { return message_; }
    void complete() override;

private:
    std::shared_ptr<TAMessage> message_;
};
