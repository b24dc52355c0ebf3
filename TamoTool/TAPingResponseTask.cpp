#include "TamoTool/TAPingResponseTask.h"

#include "protocol/TAControlMessages.h"

void TAPingResponseTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto ping = std::dynamic_pointer_cast<G_PING_MSG>(message);
    if (!ping) {
        // A cancel or failure about this request, or any other reply.
        TATask::messageReceived(message);
        return;
    }
    G_PING_MSG answer;
    answer.setTimestamp1(ping->timestamp1());
    sendMessage(answer);
    complete();
}
