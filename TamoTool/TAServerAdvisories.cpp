/*
 * Translates a local path into the client's path through the task's host and sends an advisory
 * under it. A path with no translation ends in a debug log line, and the caller is not told.
 */
#include "TamoTool/TAServerAdvisories.h"

#include "TamoTool/TAFileItemReader.h"
#include "TamoTool/TAServerPathTranslator.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAFileItem.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "tasks/TATask.h"

namespace TAServerAdvisories {

void adviseFileAddedAtPath(TATask& task, const std::string& localPath) {
    // The item is read before the path is translated, so this read happens even when no advisory
    // goes out.
    adviseFileAddedAtPath(task, localPath, TAFileItemReader::readPath(localPath));
}

void adviseFileAddedAtPath(TATask& task, const std::string& localPath, const std::shared_ptr<TAFileItem>& item) {
    auto clientPath = task.host()->pathTranslator().translateLocalPath(localPath);
    if (!clientPath) {
        // The client could not place the item anyway.
        VLOG_DEBUG("No client path for %@; added advisory not sent.", localPath);
        return;
    }
    SC_ADVISORY_FILE_ADDED_MSG advisory;
    advisory.setPath(*clientPath);
    advisory.setFileItem(item);
    task.sendMessageWithoutRID(advisory);
}

void adviseFileRemovedAtPath(TATask& task, const std::string& localPath) {
    auto clientPath = task.host()->pathTranslator().translateLocalPath(localPath);
    if (!clientPath) {
        VLOG_DEBUG("No client path for %@; removed advisory not sent.", localPath);
        return;
    }
    // Carries the path alone: the item may be gone by now, so no record of it is read.
    SC_ADVISORY_FILE_REMOVED_MSG advisory;
    advisory.setPath(*clientPath);
    task.sendMessageWithoutRID(advisory);
}

}  // namespace TAServerAdvisories
