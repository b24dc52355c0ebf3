/*
 * Ties the message types listed here to the classes that decode them. Each row pairs a message
 * class with its name as text, and the finished array becomes one constant TAMessageFactory with
 * internal linkage. The class's other functions are inline in the header and go through shared(),
 * so table walks, class lookups and decoding read the same map. A message class that is to be
 * decoded through this map needs a row here and the header that declares it.
 */
#include "TamoTool/TAServerMessageFactory.h"

#include <array>

#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TASearchMessages.h"
#include "protocol/TATransferMessages.h"

namespace {

// Types the agent only sends, and the streams its tasks take chunk by chunk
// (1210, 1430, 1470), are deliberately absent.
constexpr std::array kAgentClasses{
    taMessageClass<G_CANCEL_REQUEST_MSG>("G_CANCEL_REQUEST_MSG"),
    taMessageClass<G_FAIL_REQUEST_MSG>("G_FAIL_REQUEST_MSG"),
    taMessageClass<G_DID_CANCEL_REQUEST_MSG>("G_DID_CANCEL_REQUEST_MSG"),
    taMessageClass<G_UNABLE_TO_SEND_FILE_MSG>("G_UNABLE_TO_SEND_FILE_MSG"),
    taMessageClass<G_PING_MSG>("G_PING_MSG"),
    taMessageClass<CS_REQUEST_DIRECTORY_LISTING_MSG>("CS_REQUEST_DIRECTORY_LISTING_MSG"),
    taMessageClass<CS_REQUEST_ICON_LIST_MSG>("CS_REQUEST_ICON_LIST_MSG"),
    taMessageClass<CS_RENAME_MSG>("CS_RENAME_MSG"),
    taMessageClass<CS_DELETE_FILE_MSG>("CS_DELETE_FILE_MSG"),
    taMessageClass<CS_MOVE_FILE_MSG>("CS_MOVE_FILE_MSG"),
    taMessageClass<CS_COPY_FILE_MSG>("CS_COPY_FILE_MSG"),
    taMessageClass<CS_GET_FILE_INFO_MSG>("CS_GET_FILE_INFO_MSG"),
    taMessageClass<CS_GET_IN_PROGRESS_FILE_INFO_MSG>("CS_GET_IN_PROGRESS_FILE_INFO_MSG"),
    taMessageClass<CS_DIR_SIZE_REQUEST_MSG>("CS_DIR_SIZE_REQUEST_MSG"),
    taMessageClass<CS_SET_FILE_INFO_MSG>("CS_SET_FILE_INFO_MSG"),
    taMessageClass<CS_NEW_FOLDER_MSG>("CS_NEW_FOLDER_MSG"),
    taMessageClass<G_REQUEST_RESUME_MANIFEST_MSG>("G_REQUEST_RESUME_MANIFEST_MSG"),
    taMessageClass<CS_START_UPLOAD_MSG>("CS_START_UPLOAD_MSG"),
    taMessageClass<G_REQUEST_TRANSFER_STREAM_MSG>("G_REQUEST_TRANSFER_STREAM_MSG"),
    taMessageClass<CS_SPOTLIGHT_SEARCH_START_MSG>("CS_SPOTLIGHT_SEARCH_START_MSG"),
    taMessageClass<CS_SPOTLIGHT_SEARCH_CANCEL_MSG>("CS_SPOTLIGHT_SEARCH_CANCEL_MSG"),
    taMessageClass<SC_TAMO_HELLO_MSG>("SC_TAMO_HELLO_MSG"),
    taMessageClass<CS_GUI_CALLOUT_EVENT_MSG>("CS_GUI_CALLOUT_EVENT_MSG"),
};
// An array that fails this check stops the build, so a badly edited table is caught before the
// agent can run with it.
static_assert(taIsMessageTable(kAgentClasses));

// Made at compile time: nothing to build or release while tasks on other
// threads decode.
constexpr TAMessageFactory kAgentMap{kAgentClasses};

}  // namespace

// The map has static storage, so callers may keep the reference for the life of the process.
const TAMessageFactory& TAServerMessageFactory::shared() { return kAgentMap; }
