/*
 * Turns a list of remote paths and a local folder into a download shortcut, and after the run
 * works out where the listed items arrived. The manual paths, taken from the definition at
 * construction, drive both halves. The folder follows from the input by the rules in
 * buildShortcutFromInput, which successResultWithInput applies again by calling it.
 */
#include "Automator/TamoDownloadAction.h"

#include <sys/stat.h>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/SpecialFolders.h"
#include "session/TAShortcut.h"

namespace {

constexpr const char* kPathKey = "path";

}  // namespace

// A definition without the key, or with something other than an array there, leaves the manual
// list empty.
TamoDownloadAction::TamoDownloadAction(PlistDictionary parameters, const PlistDictionary& definition,
                                       TamoShortcutOpener opener)
    : TamoBaseAction(std::move(parameters), std::move(opener)) {
    if (const auto it = definition.find(TamoDownloadActionManualPathsKey);
        it != definition.end() && it->second.isArray())
        manualPaths_ = *it->second.asArray();
}

void TamoDownloadAction::writeToDictionary(PlistDictionary& definition) const {
    definition[TamoDownloadActionManualPathsKey] = PlistValue(manualPaths_);
}

std::string TamoDownloadAction::applicationDownloadFolder() {
    // The settings the application writes, read afresh: no copy of our own
    // that could say something else.
    const QSUserDefaults applicationDefaults(QSUserDefaults::kApplicationIdentifier,
                                             QSUserDefaults::configurationFolder());
    // An empty setting counts as unset and leads to the desktop folder.
    if (auto folder = applicationDefaults.stringForKey(TamoDownloadActionDownloadDirectoryKey);
        folder && !folder->empty())
        return *folder;
    return tamo::files::userDesktopFolder(false) + "/" + kDefaultDownloadFolderName;
}

std::shared_ptr<TAShortcut> TamoDownloadAction::buildShortcutFromInput(const PlistValue& input) {
    auto shortcut = shortcutWithConnectionParameters();

    std::vector<std::string> remotePaths;
    for (const auto& entry : manualPaths_)
        if (const auto* path = entry.objectForKey(kPathKey); path && path->isString())
            remotePaths.push_back(*path->asString());
    // Without a usable manual path the parameter's paths are left out and the shortcut gets no
    // remote paths, so validation in the base class refuses the run. Manual "/a" with parameter
    // "b" gives "/a", "b"; parameter "b" alone gives none.
    if (!remotePaths.empty()) {
        if (const auto it = parameters().find(TamoActionRemoteDownloadPathsKey);
            it != parameters().end() && it->second.isArray())
            for (const auto& path : *it->second.asArray())
                if (path.isString()) remotePaths.push_back(*path.asString());
        shortcut->setRemoteDownloadPaths(std::move(remotePaths));
    }

    std::string destination;
    // Only the first entry counts. An array that starts with something other than a string fits
    // none of the branches and ends as bad input.
    if (const auto* array = input.asArray(); array && !array->empty() && (*array)[0].isString()) {
        destination = *(*array)[0].asString();
    } else if (array && array->empty()) {
        destination = applicationDownloadFolder();
        struct stat st {};
        // The folder is made before the shortcut is handed out; a null return here becomes the -50
        // error in runWithInput.
        if (::stat(destination.c_str(), &st) != 0 && !tamo::files::createFolders(destination)) {
            VLOG(VarendalLogger::kAlwaysLevel, "Unable to create destination file at %@", destination);
            return nullptr;
        }
        VLOG(VarendalLogger::kDebugLevel, "got destination %@", destination);
    } else if (const auto* path = input.asString()) {
        destination = *path;
    } else {
        VLOG(VarendalLogger::kAlwaysLevel, "TamoDownloadAction: bad input");
        return nullptr;
    }
    shortcut->setLocalDownloadDestination(destination);
    return shortcut;
}

// Lists the manual items alone; paths added from the parameter are transferred but do not appear
// in the result.
PlistValue TamoDownloadAction::successResultWithInput(const PlistValue& input) {
    PlistArray result;
    const auto shortcut = buildShortcutFromInput(input);
    const std::string destination = shortcut ? shortcut->localDownloadDestination().value_or("") : "";
    for (const auto& entry : manualPaths_) {
        const auto* path = entry.objectForKey(kPathKey);
        if (!path || !path->isString()) {
            VLOG(VarendalLogger::kAlwaysLevel,
                 "Hey: weird internal condition XF-DHD6 occurred in TamoDownloadAction: bogus data");
            continue;
        }
        // Avoids a doubled slash: "/local/" and "/remote/a.txt" give "/local/a.txt", and so does
        // "/local".
        const bool endsWithSlash = !destination.empty() && destination.back() == '/';
        result.emplace_back(destination + (endsWithSlash ? "" : "/") + lastPathComponent(*path->asString()));
    }
    return result;
}
