/*
 * Puts a transfer task's question into a message sent through that task, and turns an answer,
 * preset or received, into a call on the callout protocol. Both prompts store the task first,
 * which downloadMode reads later, and return no answer themselves. The static functions keep no
 * state: each returns true only after making one protocol call, so on false the question is still
 * open.
 */
#include "tasks/TAGUICallout.h"

#include <any>

#include "foundation/VarendalLogger.h"
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TATask.h"

void TAGUICallout::promptForCollidingFolders(const std::vector<std::string>& paths,
                                             const std::shared_ptr<TATask>& task) {
    setTask(task);
    SC_COLLIDING_FOLDERS_PROMPT_MSG message;
    message.setPaths(paths);
    task->sendMessage(message);
}

void TAGUICallout::promptForConflictResolution(const Conflicts& conflicts, const std::shared_ptr<TATask>& task) {
    setTask(task);
    std::string localPaths;
    // The separator depends on the text so far: /a and /b give "/a, /b".
    for (const auto& c : conflicts) localPaths += (localPaths.empty() ? "" : ", ") + c->localPath();
    VLOG_DEBUG("promptForConflictResolution:forTask: called:\n\ntask: %@\n\nlocalPaths: %@", task->description(),
               localPaths);
    SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG message;
    message.setConflicts(conflicts);
    task->sendMessage(message);
}

// Also false while no task has been set, so false alone does not mean an upload.
bool TAGUICallout::downloadMode() const { return task_ && task_->isDownloadTask(); }

bool TAGUICallout::applyPresetAnswerForCollidingFolders(TATask& task, TAGUICalloutProtocol& answer) {
    if (!task.descriptor()->boolPropertyForKey(TAResumeTransferPreauthorized)) return false;
    answer.calloutMergeTransfer();
    return true;
}

bool TAGUICallout::applyPresetAnswerForConflicts(TATask& task, std::size_t conflictCount,
                                                 TAGUICalloutProtocol& answer) {
    const std::any value = task.descriptor()->propertyForKey(TAConflictResolutionTypeKey);
    // The pointer form gives null instead of throwing, both for an empty value and for another
    // type. The match is exact: a code stored as int counts as no preset.
    const auto* code = std::any_cast<std::uint32_t>(&value);
    if (!code) return false;
    switch (*code) {
    case TAConflictResolutionTrash:
        answer.calloutTrashConflicts();
        return true;
    case TAConflictResolutionSkip:
        // Stored before the answer, so the count (3 for three conflicts) is in place for whatever
        // the skip sets off.
        task.descriptor()->setProperty(std::uint64_t{conflictCount}, TANumberOfSkippedConflictsKey);
        answer.calloutSkipConflicts();
        return true;
    case TAConflictResolutionCancel:
        answer.calloutAbort();
        return true;
    default:
        return false;
    }
}

// No code here leads to calloutAbort, unlike the preset answers.
bool TAGUICallout::applyCalloutEvent(std::int32_t eventCode, TAGUICalloutProtocol& answer) {
    switch (eventCode) {
    case CS_GUI_CALLOUT_EVENT_MSG::kMergeTransfer: answer.calloutMergeTransfer(); return true;
    case CS_GUI_CALLOUT_EVENT_MSG::kSkipConflicts: answer.calloutSkipConflicts(); return true;
    case CS_GUI_CALLOUT_EVENT_MSG::kTrashConflicts: answer.calloutTrashConflicts(); return true;
    case CS_GUI_CALLOUT_EVENT_MSG::kCreateNewUploadDirectory: answer.calloutCreateNewUploadDirectory(); return true;
    default: return false;
    }
}
