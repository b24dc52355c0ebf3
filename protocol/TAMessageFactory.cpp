#include "protocol/TAMessageFactory.h"

#include "foundation/VarendalUtilities.h"

TAMessageFactory::TAMessageFactory(std::vector<TAMessageTypeMapEntry> table) : table_(std::move(table)) {
    for (const auto& entry : table_) classNameByType_[entry.type] = entry.className;
}

const TAMessageClass& TAMessageFactory::classForType(std::int16_t type) const {
    const auto& registry = TAMessageClassRegistry::shared();
    auto it = classNameByType_.find(type);
    if (it != classNameByType_.end()) {
        // Looked up at every call: the registry is complete only once static
        // initialisation has finished, and a lookup is cheap beside a decode.
        if (const TAMessageClass* cls = registry.classNamed(it->second)) return *cls;
    }
    const TAMessageClass* unknown = registry.classNamed("TAUnknownMessage");
    TA_ASSERT(unknown != nullptr);
    return *unknown;
}

std::shared_ptr<TAMessage> TAMessageFactory::messageWithType(std::int16_t type,
                                                             std::span<const std::uint8_t> payload) const {
    auto message = classForType(type).make();
    if (!message->initWithType(type, payload)) return nullptr;
    return message;
}

const TAMessageFactory& TAClientMessageFactory::shared() {
    static const TAMessageFactory* factory = new TAMessageFactory({
        {100, "SC_GENERIC_SUCCESS_MSG"},
        {300, "G_CANCEL_REQUEST_MSG"},
        {301, "G_FAIL_REQUEST_MSG"},
        {302, "G_PERCENT_COMPLETE_MSG"},
        {303, "G_DID_CANCEL_REQUEST_MSG"},
        {305, "G_UNABLE_TO_SEND_FILE_MSG"},
        {306, "G_PING_MSG"},
        {1221, "SC_ICON_LIST_MSG"},
        {1285, "SC_FOLDER_TRANSFER_SIZE_MSG"},
        {1381, "SC_FILE_INFO_MSG"},
        {1382, "SC_ADVISORY_FILE_REMOVED_MSG"},
        {1383, "SC_ADVISORY_FILE_ADDED_MSG"},
        {1387, "SC_DIR_SIZE_RESPONSE_MSG"},
        {1420, "G_REQUEST_RESUME_MANIFEST_MSG"},
        {1460, "G_REQUEST_TRANSFER_STREAM_MSG"},
        {1465, "G_TRANSFER_SIZE_MSG"},
        {1480, "SC_COLLIDING_FOLDERS_PROMPT_MSG"},
        {2006, "SC_SPOTLIGHT_SEARCH_RESULTS_MSG"},
        {5000, "SC_TAMO_HELLO_MSG"},
        {5110, "SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG"},
    });  // never released
    return *factory;
}
