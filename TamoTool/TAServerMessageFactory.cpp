#include "TamoTool/TAServerMessageFactory.h"

const std::vector<TAMessageTypeMapEntry>& TAServerMessageFactory::messageTable() {
    // Types the agent only sends, and the streams its tasks take chunk by
    // chunk (1210, 1430, 1470), are deliberately absent.
    static const std::vector<TAMessageTypeMapEntry> table = {
        {300, "G_CANCEL_REQUEST_MSG"},
        {301, "G_FAIL_REQUEST_MSG"},
        {303, "G_DID_CANCEL_REQUEST_MSG"},
        {305, "G_UNABLE_TO_SEND_FILE_MSG"},
        {306, "G_PING_MSG"},
        {1200, "CS_REQUEST_DIRECTORY_LISTING_MSG"},
        {1220, "CS_REQUEST_ICON_LIST_MSG"},
        {1346, "CS_RENAME_MSG"},
        {1360, "CS_DELETE_FILE_MSG"},
        {1361, "CS_MOVE_FILE_MSG"},
        {1362, "CS_COPY_FILE_MSG"},
        {1380, "CS_GET_FILE_INFO_MSG"},
        {1385, "CS_GET_IN_PROGRESS_FILE_INFO_MSG"},
        {1386, "CS_DIR_SIZE_REQUEST_MSG"},
        {1390, "CS_SET_FILE_INFO_MSG"},
        {1400, "CS_NEW_FOLDER_MSG"},
        {1420, "G_REQUEST_RESUME_MANIFEST_MSG"},
        {1455, "CS_START_UPLOAD_MSG"},
        {1460, "G_REQUEST_TRANSFER_STREAM_MSG"},
        {2005, "CS_SPOTLIGHT_SEARCH_START_MSG"},
        {2008, "CS_SPOTLIGHT_SEARCH_CANCEL_MSG"},
        {5000, "SC_TAMO_HELLO_MSG"},
        {5100, "CS_GUI_CALLOUT_EVENT_MSG"},
    };
    return table;
}

const TAMessageFactory& TAServerMessageFactory::shared() {
    // Made once and never released: tasks on other threads may decode
    // while the process ends.
    static const TAMessageFactory* factory = new TAMessageFactory(messageTable());
    return *factory;
}
