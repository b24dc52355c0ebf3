#include "TamoTool/TAServerMessageDemultiplexer.h"

#include "TamoTool/TAServerMessageFactory.h"
#include "TamoTool/TAServerTaskFactory.h"
#include "foundation/VarendalLogger.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATask.h"
#include "tasks/TATaskReplies.h"

void TAServerMessageDemultiplexer::receiveCompleted() {
    if (isReceiveCompleted()) return;
    TAMultiplexer::receiveCompleted();
    auto list = std::dynamic_pointer_cast<TABaseTaskList>(taskList());
    const auto type = incomingMessageType();
    auto message = TAServerMessageFactory::messageWithType(type, receiveBuffer());
    releaseReceiveBuffer();
    if (!message) {
        VLOG_DEBUG("WARNING: -receiveCompleted is dropping message --cannot deserialize data of type %hu",
                   static_cast<unsigned short>(type));
        return;
    }
    message->setRequestId(requestId());
    log("Got %@.", message->className());
    if (!list) return;
    routeMessage(message, *list);
}

void TAServerMessageDemultiplexer::routeMessage(const std::shared_ptr<TAMessage>& message, TABaseTaskList& list) {
    const auto rid = TATaskReplies::routingRequestId(*message);
    if (rid != 0 && TAServerTaskFactory::startsTaskForMessageType(message->type())) {
        if (auto running = list.taskWithRequestId(rid)) {
            VLOG_DEBUG("Request %@ arrived on request id %@, which %@ still holds; handing it to that task.",
                       message->description(), static_cast<int>(rid), running->description());
            try {
                running->messageReceived(message);
            } catch (const std::exception& e) {
                VLOG_DEBUG("Exception caught in message processing");
                running->failWithString("%@", e.what());
            }
            return;
        }
    }
    TATask::routeMessage(message, list);
}
