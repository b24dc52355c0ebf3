/*
 * Holds one compile-time table from which both decoding and task creation are derived. Each row
 * carries a message class and, for a request, a function that makes its task. The message halves
 * are copied into a plain array for the type map, while rowForType searches the full rows for
 * createTaskForMessageType and startsTask. The rows must stay in rising type order, because that
 * search is binary.
 */
#include "TamoTool/TAServerTaskFactory.h"

#include <algorithm>
#include <array>

#include "TamoTool/TAIconListTask.h"
#include "TamoTool/TAPingResponseTask.h"
#include "TamoTool/TASpotlightSearchTask.h"
#include "TamoTool/TAServerDirSizeTask.h"
#include "TamoTool/TAServerFileOperationTask.h"
#include "TamoTool/TAServerGetInfoTask.h"
#include "TamoTool/TAServerItemTasks.h"
#include "TamoTool/TAServerListDirectoryTask.h"
#include "TamoTool/TAServerMessageFactory.h"
#include "TamoTool/TAServerStartUploadTask.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TASearchMessages.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TASendResumeManifestTask.h"
#include "tasks/TASendTransferTask.h"
#include "tasks/TATask.h"

namespace {

// Builds a row for a message that is decoded but starts no task. The null makeTask is what
// startsTask and createTaskForMessageType test; the empty task name is only descriptive.
template <typename Message>
constexpr TAServerTableRow message(std::string_view name) {
    return {taMessageClass<Message>(name), {}, nullptr};
}

// Builds a row for a request. The lambda captures nothing, so it converts to the plain function
// pointer the row stores and the table can remain constexpr. The task type is fixed by the
// template argument, while taskName is separate text, so the two must be changed together.
template <typename Message, typename Task>
constexpr TAServerTableRow request(std::string_view name, std::string_view taskName) {
    return {taMessageClass<Message>(name), taskName,
            [](const std::shared_ptr<TABaseTaskList>& list) -> std::shared_ptr<TATask> {
                return TATask::taskWithTaskList<Task>(list);
            }};
}

// Types the agent only sends, and the streams its tasks take chunk by chunk
// (1210, 1430, 1470), are deliberately absent.
constexpr std::array kAgentTable{
    // The end of an upload's stream, for the agent's receive task.
    message<SC_GENERIC_SUCCESS_MSG>("SC_GENERIC_SUCCESS_MSG"),
    message<G_CANCEL_REQUEST_MSG>("G_CANCEL_REQUEST_MSG"),
    message<G_FAIL_REQUEST_MSG>("G_FAIL_REQUEST_MSG"),
    message<G_DID_CANCEL_REQUEST_MSG>("G_DID_CANCEL_REQUEST_MSG"),
    message<G_UNABLE_TO_SEND_FILE_MSG>("G_UNABLE_TO_SEND_FILE_MSG"),
    request<G_PING_MSG, TAPingResponseTask>("G_PING_MSG", "TAPingResponseTask"),
    request<CS_REQUEST_DIRECTORY_LISTING_MSG, TAServerListDirectoryTask>("CS_REQUEST_DIRECTORY_LISTING_MSG",
                                                                         "TAServerListDirectoryTask"),
    request<CS_REQUEST_ICON_LIST_MSG, TAIconListTask>("CS_REQUEST_ICON_LIST_MSG", "TAIconListTask"),
    request<CS_RENAME_MSG, TAServerRenameTask>("CS_RENAME_MSG", "TAServerRenameTask"),
    request<CS_DELETE_FILE_MSG, TAServerFileOperationTask>("CS_DELETE_FILE_MSG", "TAServerFileOperationTask"),
    request<CS_MOVE_FILE_MSG, TAServerFileOperationTask>("CS_MOVE_FILE_MSG", "TAServerFileOperationTask"),
    request<CS_COPY_FILE_MSG, TAServerFileOperationTask>("CS_COPY_FILE_MSG", "TAServerFileOperationTask"),
    request<CS_GET_FILE_INFO_MSG, TAServerGetInfoTask>("CS_GET_FILE_INFO_MSG", "TAServerGetInfoTask"),
    request<CS_GET_IN_PROGRESS_FILE_INFO_MSG, TAServerGetInfoTask>("CS_GET_IN_PROGRESS_FILE_INFO_MSG", "TAServerGetInfoTask"),
    request<CS_DIR_SIZE_REQUEST_MSG, TAServerDirSizeTask>("CS_DIR_SIZE_REQUEST_MSG", "TAServerDirSizeTask"),
    request<CS_SET_FILE_INFO_MSG, TAServerSetInfoTask>("CS_SET_FILE_INFO_MSG", "TAServerSetInfoTask"),
    request<CS_NEW_FOLDER_MSG, TAServerCreateDirectoryTask>("CS_NEW_FOLDER_MSG", "TAServerCreateDirectoryTask"),
    request<G_REQUEST_RESUME_MANIFEST_MSG, TASendResumeManifestTask>("G_REQUEST_RESUME_MANIFEST_MSG",
                                                                    "TASendResumeManifestTask"),
    request<CS_START_UPLOAD_MSG, TAServerStartUploadTask>("CS_START_UPLOAD_MSG", "TAServerStartUploadTask"),
    request<G_REQUEST_TRANSFER_STREAM_MSG, TASendTransferTask>("G_REQUEST_TRANSFER_STREAM_MSG", "TASendTransferTask"),
    // A download's window, for the agent's send task.
    message<G_TRANSFER_WINDOW_MSG>("G_TRANSFER_WINDOW_MSG"),
    request<CS_SPOTLIGHT_SEARCH_START_MSG, TASpotlightSearchTask>("CS_SPOTLIGHT_SEARCH_START_MSG", "TASpotlightSearchTask"),
    message<CS_SPOTLIGHT_SEARCH_CANCEL_MSG>("CS_SPOTLIGHT_SEARCH_CANCEL_MSG"),
    message<SC_TAMO_HELLO_MSG>("SC_TAMO_HELLO_MSG"),
    message<CS_GUI_CALLOUT_EVENT_MSG>("CS_GUI_CALLOUT_EVENT_MSG"),
};

// The message half of the table, as the type map reads it.
constexpr auto kAgentClasses = [] {
    // Copying the message halves keeps the type map in step with the task rows: a row added to
    // kAgentTable is decoded without a second edit.
    std::array<TAMessageClass, kAgentTable.size()> classes{};
    for (std::size_t i = 0; i < kAgentTable.size(); ++i) classes[i] = kAgentTable[i].message;
    return classes;
}();
// A table that fails this check does not build. A new row belongs at its type's place in the
// order, not simply at the end.
static_assert(taIsMessageTable(kAgentClasses));

// Made at compile time: nothing to build or release while tasks on other
// threads decode.
constexpr TAMessageFactory kAgentMap{kAgentClasses};

}  // namespace

const TAMessageFactory& TAServerMessageFactory::shared() { return kAgentMap; }

std::span<const TAServerTableRow> TAServerTaskFactory::table() { return kAgentTable; }

namespace {
// lower_bound finds the first row whose type is not below the wanted one, so equality still has to
// be tested. For 2005 it stops at the search-start row and returns it. For 2006 it stops at the
// search-cancel row, 2008, and the mismatch gives null. A type above the last row reaches end(),
// which is tested first because it cannot be dereferenced.
const TAServerTableRow* rowForType(std::int16_t type) {
    auto it = std::lower_bound(kAgentTable.begin(), kAgentTable.end(), type,
                               [](const TAServerTableRow& row, std::int16_t t) { return row.message.type < t; });
    if (it == kAgentTable.end() || it->message.type != type) return nullptr;
    return &*it;
}
}  // namespace

// The list must already be owned by a shared_ptr, or shared_from_this throws. The task comes back
// unstarted; the demultiplexer passes it to TATask::startForRequest together with the message.
std::shared_ptr<TATask> TAServerTaskFactory::createTaskForMessageType(std::int16_t type, TABaseTaskList& list) {
    const auto* row = rowForType(type);
    if (!row || !row->makeTask) return nullptr;
    return row->makeTask(list.shared_from_this());
}

// Uses the same test as createTaskForMessageType, so it can be answered without making a task. The
// demultiplexer asks it when a payload cannot be decoded, to decide whether the peer is owed a
// failure reply.
bool TAServerTaskFactory::startsTask(std::int16_t type) {
    const auto* row = rowForType(type);
    return row && row->makeTask;
}
