/*
 * Turns a received type id and payload into a message object through tables fixed at compile time.
 * One table holds a row for every class listed here, and the application's smaller table is copied
 * out of it by type, so name, limit and maker are stated once. A lookup bisects the rows of its
 * table, falls back to the unknown-message row, makes an empty instance and lets that instance
 * decode the payload. Both tables must rise strictly by type, which the build checks.
 */
#include "protocol/TAMessageFactory.h"

#include <algorithm>
#include <array>

#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TAFileItemMessages.h"
#include "protocol/TAFileOperationMessages.h"
#include "protocol/TASearchMessages.h"
#include "protocol/TATransferMessages.h"
#include "protocol/TAUnknownMessage.h"

namespace {

// Kept outside the tables, so table() does not list it and it takes no part in their ordering.
constexpr TAMessageClass kUnknownClass = taMessageClass<TAUnknownMessage>("TAUnknownMessage");

constexpr std::array kAllClasses{
    taMessageClass<SC_GENERIC_SUCCESS_MSG>("SC_GENERIC_SUCCESS_MSG"),
    taMessageClass<CS_GENERIC_SUCCESS_MSG>("CS_GENERIC_SUCCESS_MSG"),
    taMessageClass<G_CANCEL_REQUEST_MSG>("G_CANCEL_REQUEST_MSG"),
    taMessageClass<G_FAIL_REQUEST_MSG>("G_FAIL_REQUEST_MSG"),
    taMessageClass<G_PERCENT_COMPLETE_MSG>("G_PERCENT_COMPLETE_MSG"),
    taMessageClass<G_DID_CANCEL_REQUEST_MSG>("G_DID_CANCEL_REQUEST_MSG"),
    taMessageClass<G_UNABLE_TO_SEND_FILE_MSG>("G_UNABLE_TO_SEND_FILE_MSG"),
    taMessageClass<G_PING_MSG>("G_PING_MSG"),
    taMessageClass<CS_REQUEST_DIRECTORY_LISTING_MSG>("CS_REQUEST_DIRECTORY_LISTING_MSG"),
    taMessageClass<CS_REQUEST_ICON_LIST_MSG>("CS_REQUEST_ICON_LIST_MSG"),
    taMessageClass<SC_ICON_LIST_MSG>("SC_ICON_LIST_MSG"),
    taMessageClass<SC_FOLDER_TRANSFER_SIZE_MSG>("SC_FOLDER_TRANSFER_SIZE_MSG"),
    taMessageClass<CS_RENAME_MSG>("CS_RENAME_MSG"),
    taMessageClass<CS_DELETE_FILE_MSG>("CS_DELETE_FILE_MSG"),
    taMessageClass<CS_MOVE_FILE_MSG>("CS_MOVE_FILE_MSG"),
    taMessageClass<CS_COPY_FILE_MSG>("CS_COPY_FILE_MSG"),
    taMessageClass<CS_GET_FILE_INFO_MSG>("CS_GET_FILE_INFO_MSG"),
    taMessageClass<SC_FILE_INFO_MSG>("SC_FILE_INFO_MSG"),
    taMessageClass<SC_ADVISORY_FILE_REMOVED_MSG>("SC_ADVISORY_FILE_REMOVED_MSG"),
    taMessageClass<SC_ADVISORY_FILE_ADDED_MSG>("SC_ADVISORY_FILE_ADDED_MSG"),
    taMessageClass<CS_GET_IN_PROGRESS_FILE_INFO_MSG>("CS_GET_IN_PROGRESS_FILE_INFO_MSG"),
    taMessageClass<CS_DIR_SIZE_REQUEST_MSG>("CS_DIR_SIZE_REQUEST_MSG"),
    taMessageClass<SC_DIR_SIZE_RESPONSE_MSG>("SC_DIR_SIZE_RESPONSE_MSG"),
    taMessageClass<CS_SET_FILE_INFO_MSG>("CS_SET_FILE_INFO_MSG"),
    taMessageClass<CS_SET_IN_PROGRESS_FILE_INFO_MSG>("CS_SET_IN_PROGRESS_FILE_INFO_MSG"),
    taMessageClass<CS_NEW_FOLDER_MSG>("CS_NEW_FOLDER_MSG"),
    taMessageClass<G_REQUEST_RESUME_MANIFEST_MSG>("G_REQUEST_RESUME_MANIFEST_MSG"),
    taMessageClass<CS_START_UPLOAD_MSG>("CS_START_UPLOAD_MSG"),
    taMessageClass<G_REQUEST_TRANSFER_STREAM_MSG>("G_REQUEST_TRANSFER_STREAM_MSG"),
    taMessageClass<G_TRANSFER_SIZE_MSG>("G_TRANSFER_SIZE_MSG"),
    taMessageClass<G_TRANSFER_WINDOW_MSG>("G_TRANSFER_WINDOW_MSG"),
    taMessageClass<SC_COLLIDING_FOLDERS_PROMPT_MSG>("SC_COLLIDING_FOLDERS_PROMPT_MSG"),
    taMessageClass<CS_SPOTLIGHT_SEARCH_START_MSG>("CS_SPOTLIGHT_SEARCH_START_MSG"),
    taMessageClass<SC_SPOTLIGHT_SEARCH_RESULTS_MSG>("SC_SPOTLIGHT_SEARCH_RESULTS_MSG"),
    taMessageClass<CS_SPOTLIGHT_SEARCH_CANCEL_MSG>("CS_SPOTLIGHT_SEARCH_CANCEL_MSG"),
    taMessageClass<SC_TAMO_HELLO_MSG>("SC_TAMO_HELLO_MSG"),
    taMessageClass<CS_GUI_CALLOUT_EVENT_MSG>("CS_GUI_CALLOUT_EVENT_MSG"),
    taMessageClass<SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG>("SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG"),
};
// A new row goes at the place its type gives it, not at the end: bisection could miss rows that
// are out of order.
static_assert(taIsMessageTable(kAllClasses));

// The rows of `all` whose types are `types`, in that order; a type without
// a class stops the build (the throw cannot be evaluated at compile time).
template <std::size_t N, std::size_t M>
constexpr std::array<TAMessageClass, M> pickClasses(const std::array<TAMessageClass, N>& all,
                                                     const std::array<std::int16_t, M>& types) {
    std::array<TAMessageClass, M> picked{};
    for (std::size_t i = 0; i < M; ++i) {
        // The search restarts for each wanted type, so `types` need not follow the order of `all`.
        std::size_t j = 0;
        while (j < N && all[j].type != types[i]) ++j;
        if (j == N) throw "a type of the map has no message class";
        picked[i] = all[j];
    }
    return picked;
}

// The application's vocabulary of incoming messages.
constexpr auto kClientClasses = pickClasses(
    kAllClasses, std::array<std::int16_t, 21>{100, 300, 301, 302, 303, 305, 306, 1221, 1285, 1381, 1382, 1383, 1387,
                                              1420, 1460, 1465, 1466, 1480, 2006, 5000, 5110});
// pickClasses copies rows in the order and number asked for, so 301 before 300, or 300 twice,
// would pass it and is stopped here.
static_assert(taIsMessageTable(kClientClasses));

// Each map only views its array; being constants, both are ready before any static initialiser
// runs.
constexpr TAMessageFactory kAllClassesMap{kAllClasses};
constexpr TAMessageFactory kClientMap{kClientClasses};

}  // namespace

const TAMessageClass& TAMessageFactory::classForType(std::int16_t type) const {
    // Finds the first row whose type is not below `type`. In the application's table 304 lands on
    // the row for 305, and 6000 lands on the end.
    auto it = std::lower_bound(rows_.begin(), rows_.end(), type,
                               [](const TAMessageClass& row, std::int16_t t) { return row.type < t; });
    // The end test comes first because the end must not be dereferenced; 304 against 305 is
    // unequal and gives the unknown row.
    return it != rows_.end() && it->type == type ? *it : kUnknownClass;
}

std::shared_ptr<TAMessage> TAMessageFactory::messageWithType(std::int16_t type,
                                                             std::span<const std::uint8_t> payload) const {
    auto message = classForType(type).make();
    // The received type is handed on rather than the row's, since the unknown row stands for many
    // types. A refused payload drops the new instance with whatever it had read so far.
    if (!message->initWithType(type, payload)) return nullptr;
    return message;
}

const TAMessageFactory& TAMessageFactory::allClasses() { return kAllClassesMap; }

const TAMessageFactory& TAClientMessageFactory::shared() { return kClientMap; }
