#include "shell/TAShellNibs.h"

#include "interface-kit/QSNibTable.h"
#include "ui_ConfirmQuitDialog.h"
#include "ui_ConnectionDialog.h"
#include "ui_FavoritesWindow.h"
#include "ui_SaveShortcutAccessoryView.h"
#include "ui_OrrowfellPreference.h"
#include "ui_StupidPartialFileWindow.h"

#include <QDialog>

void taRegisterShellNibs(QSNibTable& table) {
    table.registerNib("OrrowfellPreference", qsFormBuilder<Ui::OrrowfellPreferenceForm>());
    table.registerNib("FavoritesWindow", qsFormBuilder<Ui::FavoritesWindowForm>());
    table.registerNib("SaveShortcutAccessoryView", qsFormBuilder<Ui::SaveShortcutAccessoryViewForm>());
    table.registerNib("ConnectionDialog", qsFormBuilder<Ui::ConnectionDialogForm>());
    table.registerNib("ConfirmQuitDialog", qsFormBuilder<Ui::ConfirmQuitDialogForm, QDialog>());
    table.registerNib("StupidPartialFileWindow", qsFormBuilder<Ui::StupidPartialFileWindowForm>());
}
