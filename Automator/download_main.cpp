/*
 * Starts the shared program code with the download kind fixed.
 */
#include "Automator/TamoActionMain.h"

int main(int argc, char** argv) { return runTamoActionProgram(TamoActionKind::download, argc, argv); }
