#include "TamoTool/TAServerStartUploadTask.h"

#include "TamoTool/TAServerReceiveTransferTask.h"
#include "foundation/VarendalUtilities.h"
#include "protocol/TATransferMessages.h"

void TAServerStartUploadTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    auto request = std::dynamic_pointer_cast<CS_START_UPLOAD_MSG>(message);
    if (!request) TA_RAISE("Foo bar msg type");
    auto receiver = TATask::taskWithTaskList<TAServerReceiveTransferTask>(baseTaskList());
    receiver->setRequestId(requestId());
    receiver->setDestPathInRemoteFormat(request->destinationDir());
    receiver->setTopmostPaths(request->paths());
    // Ending frees the request identifier, which the receiver then takes.
    end();
    receiver->start();
}
