// The download step: downloads the remote paths chosen for the action into
// the folder its input names (or the application's download folder).
#pragma once

#include "Automator/TamoBaseAction.h"

// The key of the action's own list of remote paths in its saved definition.
inline constexpr const char* TamoDownloadActionManualPathsKey = "com.orrowfell.manuallySpecifiedDownloadPaths";
// The application's setting that names its download folder.
inline constexpr const char* TamoDownloadActionDownloadDirectoryKey = "downloadDirectory";

class TamoDownloadAction : public TamoBaseAction {
public:
    // The folder downloads go to when the application names none: this
    // folder on the desktop.
    static constexpr const char* kDefaultDownloadFolderName = "Tamo Downloads";

    // `definition`: the saved action; its manually specified paths (an
    // array of dictionaries, each with "path") under
    // TamoDownloadActionManualPathsKey.
    TamoDownloadAction(PlistDictionary parameters, const PlistDictionary& definition, TamoShortcutOpener opener);

    const PlistArray& manuallySpecifiedDownloadPaths() const { return manualPaths_; }
    // Stores the manually specified paths into a definition.
    void writeToDictionary(PlistDictionary& definition) const;

    // The manually specified paths, then the "remoteDownloadPaths"
    // parameter (only when there is at least one of the first); the local
    // folder from the input: the first of a non-empty array, a path, or for
    // an empty array the application's download folder (made when missing).
    std::shared_ptr<TAShortcut> buildShortcutFromInput(const PlistValue& input) override;
    // The local paths the manually specified items arrive at.
    PlistValue successResultWithInput(const PlistValue& input) override;

    // The application's download folder: its "downloadDirectory" setting,
    // from the settings the application itself keeps, else "Tamo
    // Downloads" on the desktop.
    static std::string applicationDownloadFolder();

private:
    PlistArray manualPaths_;
};
