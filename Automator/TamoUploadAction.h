// The upload step: uploads the local paths of its input into the remote
// folder of its "uploadPath" parameter (none: the remote home).
#pragma once

#include "Automator/TamoBaseAction.h"

class TamoUploadAction : public TamoBaseAction {
public:
    using TamoBaseAction::TamoBaseAction;

    // Local paths: a non-empty array of paths, or one path; anything else
    // gives no shortcut.
    std::shared_ptr<TAShortcut> buildShortcutFromInput(const PlistValue& input) override;
};
