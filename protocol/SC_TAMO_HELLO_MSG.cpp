/*
 * Encodes the greeting from the folders and version found at call time; this object's own fields
 * are neither read nor changed.
 */
#include "protocol/SC_TAMO_HELLO_MSG.h"

#include "foundation/VarendalLogger.h"
#include "protocol/TAServerFileManager.h"

Bytes SC_TAMO_HELLO_MSG::serialize() const {
    auto home = TAServerFileManager::clientPathForPath(TAServerFileManager::homeFolder());
    auto root = TAServerFileManager::clientPathForPath("/");
    if (!home || !root) {
        VLOG_DEBUG("SC_TAMO_HELLO_MSG cannot name the home and root folders to the client");
        return {};
    }
    SC_TAMO_HELLO_MSG announced;
    announced.pathToHome_ = *home;
    announced.pathToRoot_ = *root;
    announced.macOSXVersion_ = kSystemVersion;
    // Naming the base class avoids calling this override again, which would recurse.
    return announced.TADeclaredMessage::serialize();
}
