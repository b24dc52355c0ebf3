// Names of the application's D-Bus session service: how scripts, the
// workflow actions, the partial-package stub and a second launch reach the
// running application. Plain constants, so the core, the plug-ins and the
// application agree on them without including Qt.
//
// Scripting interface (the four script commands, replies delayed until a
// transfer the command started has ended):
//   GetURL(s url)                                   -> ()
//   DoShortcut(s shortcutFilePath)                  -> (b completed)
//   Upload(v directParameter, a{sv} arguments)      -> (b completed)
//   Download(v directParameter, a{sv} arguments)    -> (b completed)
// A failed command answers the D-Bus error TAApplicationBusScriptError whose
// message is the script error number, one blank, then its text ("5 the Tamo
// file transfer task created for this script failed: ...").
//
// Application interface:
//   Open(as argumentsOrPaths) -> ()   a second launch hands over its
//                                     arguments (files, "--url" URL, URLs)
//   Quit() -> ()                      quits as the Quit menu item does
//   ConnectionStates() -> (a(si))     every open connection's display name
//                                     and state (0 ready, 1 connecting,
//                                     3 connected, ...; see TAConnection)
//
// A URL that carries a password is handed over by these calls, never on a
// command line, where other users of the machine can read it.
#pragma once

inline constexpr const char* TAApplicationBusService = "com.orrowfell.Tamo";
inline constexpr const char* TAApplicationBusPath = "/com/orrowfell/Tamo";
inline constexpr const char* TAApplicationBusScriptingInterface = "com.orrowfell.Tamo.Scripting";
inline constexpr const char* TAApplicationBusApplicationInterface = "com.orrowfell.Tamo.Application";
inline constexpr const char* TAApplicationBusScriptError = "com.orrowfell.Tamo.ScriptError";
