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
        // A request the peer waits on (say a rename to a name that is no
        // single item name) is answered with a failure, so its task ends
        // instead of waiting for ever. Anything else is dropped.
        if (list && requestId() != 0 && TAServerTaskFactory::startsTask(type) && !list->taskWithRequestId(requestId()))
            TATask::sendMessageOnList(list, *TATaskReplies::failRequest(requestId(), "The request could not be read."));
        return;
    }
    message->setRequestId(requestId());
    log("Got %@.", message->className());
    if (!list) return;
    routeMessage(message, *list);
}

void TAServerMessageDemultiplexer::routeMessage(const std::shared_ptr<TAMessage>& message, TABaseTaskList& list) {
    if (TATask::deliverToOwner(message, list)) return;
    if (auto task = TAServerTaskFactory::createTaskForMessageType(message->type(), list)) {
        TATask::startForRequest(task, message, list);
        return;
    }
    VLOG_DEBUG("Could not route message %@, dropping", message->description());
}
