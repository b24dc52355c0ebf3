/*
 * Turns local paths from the input into an upload shortcut; the base class checks it and runs it.
 */
#include "Automator/TamoUploadAction.h"

#include "foundation/VarendalLogger.h"
#include "session/TAShortcut.h"

// Array entries that are not strings are dropped, and the others keep their order.
std::shared_ptr<TAShortcut> TamoUploadAction::buildShortcutFromInput(const PlistValue& input) {
    std::vector<std::string> localPaths;
    if (const auto* array = input.asArray()) {
        for (const auto& path : *array)
            if (path.isString()) localPaths.push_back(*path.asString());
    } else if (const auto* path = input.asString()) {
        localPaths.push_back(*path);
    }
    // The null return reaches validateInputWithShortcut, which turns it into error -50.
    if (localPaths.empty()) {
        VLOG(VarendalLogger::kAlwaysLevel, "TamoUploadAction: bad input");
        return nullptr;
    }
    auto shortcut = shortcutWithConnectionParameters();
    shortcut->setRemoteUploadDestination(stringParameter(TamoActionUploadPathKey));
    shortcut->setLocalUploadPaths(std::move(localPaths));
    return shortcut;
}
