#include "tasks/TAPingTask.h"

#include <chrono>

#include "tasks/TATaskReplies.h"

void TAPingTask::start() {
    using namespace std::chrono;
    const auto nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    setRequest(TATaskReplies::ping(nowMs));
    TARequestResponseTask::start();
}

void TAPingTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (message->type() != TATaskReplies::kPingType) {
        failWithString("Ping message received incorrect response type from remote. This indicates a bug in Tamo.");
        return;
    }
    TARequestResponseTask::messageReceived(message);
}
