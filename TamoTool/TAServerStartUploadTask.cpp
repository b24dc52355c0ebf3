#include "TamoTool/TAServerStartUploadTask.h"

#include "TamoTool/TAServerReceiveTransferTask.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAPathTranslator.h"

void TAServerStartUploadTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_START_UPLOAD_MSG>(message);
    if (!request) TA_RAISE("Foo bar msg type");
    // A destination the client cannot name is no folder of ours.
    const auto destination = host()->pathTranslator().translateRemotePath(request->destinationDir());
    if (!destination) {
        failWithString("Destination '%@' does not exist", request->destinationDir());
        return;
    }
    auto receiver = TATask::taskWithTaskList<TAServerReceiveTransferTask>(baseTaskList());
    receiver->setRequestId(requestId());
    receiver->setDestPath(*destination);
    receiver->setTopmostPaths(request->paths());
    // Ending frees the request identifier, which the receiver then takes.
    end();
    receiver->start();
}
