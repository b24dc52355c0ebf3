// The command line of the two action programs:
//   TamoDownloadAction PARAMETERS.plist [LOCAL-FOLDER]
//   TamoUploadAction PARAMETERS.plist PATH...
// PARAMETERS.plist (binary or XML) holds the action's parameters, and for
// the download action its list of remote paths under
// "com.orrowfell.manuallySpecifiedDownloadPaths". The paths given are the
// action's input. A completed run prints its result paths, one a line, and
// exits 0; a failed one prints "<error number> <text>" on standard error
// and exits 1; a bad command line exits 2.
#pragma once

#include <memory>

#include "Automator/TamoBaseAction.h"

enum class TamoActionKind { download, upload };

int runTamoActionProgram(TamoActionKind kind, int argc, char** argv);
