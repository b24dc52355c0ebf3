#include "shell/TAShellNibs.h"

#include "interface-kit/QSNibTable.h"
#include "ui_OrrowfellPreference.h"

void taRegisterShellNibs(QSNibTable& table) {
    table.registerNib("OrrowfellPreference", qsFormBuilder<Ui::OrrowfellPreferenceForm>());
}
