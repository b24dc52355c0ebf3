// How the actions reach the running application: its session-bus service,
// the scripting interface's DoShortcut, waiting as long as the transfer
// takes.
#pragma once

#include <string>

#include "Automator/TamoBaseAction.h"

// Asks the application to open the shortcut file and waits for its answer.
// A script error from the application ("<number> <text>") gives its number
// and text; any other failure (no application on the bus, a lost
// connection) gives the bus's text without a number.
TamoScriptOutcome openShortcutThroughApplication(const std::string& shortcutPath);
