// The application shell's forms, registered under the names their
// controllers load them by. The application does it once at start-up.
#pragma once

class QSNibTable;

void taRegisterShellNibs(QSNibTable& table);
