// The program's own catalogues beside the kit's: the browser's and the
// shell's (translations/tamo_shell_*.ts).
#pragma once

// Installs the browser's and the shell's catalogues of the user's language,
// else English as shipped (which holds the plural forms their counted texts
// need); once per process, after QSInstallInterfaceKit and before the first
// window.
void TAInstallShellTranslations();
