/*
 * Fills the given table with one builder for each form of the shell, keyed by the string that a
 * later nibNamed lookup has to repeat exactly.
 */
#include "shell/TAShellNibs.h"

#include "interface-kit/QSNibTable.h"
#include "ui_ConfirmQuitDialog.h"
#include "ui_ConnectionDialog.h"
#include "ui_FavoritesWindow.h"
#include "ui_SaveShortcutAccessoryView.h"
#include "ui_OrrowfellPreference.h"
#include "ui_StupidPartialFileWindow.h"
#include "shell/TATaskViewController.h"
#include "shell/TATransfersWindowController.h"
#include "ui_FileOperationView.h"
#include "ui_FileOperationWindow.h"
#include "ui_ResolveConflicts.h"
#include "ui_TATaskWindow.h"
#include "ui_TATasksWindow.h"
#include "ui_TaskView.h"

#include <QDialog>
#include <QFrame>

// This has to run before the first row with a form is made, because TATaskRowWidgets::make looks
// up "TaskView" and gives up when it gets no widget.
void taRegisterShellNibs(QSNibTable& table) {
    table.registerNib("OrrowfellPreference", qsFormBuilder<Ui::OrrowfellPreferenceForm>());
    table.registerNib("FavoritesWindow", qsFormBuilder<Ui::FavoritesWindowForm>());
    table.registerNib("SaveShortcutAccessoryView", qsFormBuilder<Ui::SaveShortcutAccessoryViewForm>());
    table.registerNib("ConnectionDialog", qsFormBuilder<Ui::ConnectionDialogForm>());
    table.registerNib("ConfirmQuitDialog", qsFormBuilder<Ui::ConfirmQuitDialogForm, QDialog>());
    table.registerNib("StupidPartialFileWindow", qsFormBuilder<Ui::StupidPartialFileWindowForm>());
    // The second argument is the class of the form's top-level widget. TATaskRowWidgets::make
    // casts the widget to TATaskView, so with another class here it would delete the form and
    // return nullptr.
    table.registerNib("TaskView", qsFormBuilder<Ui::TaskViewForm, TATaskView>());
    table.registerNib("TATasksWindow", qsFormBuilder<Ui::TATasksWindowForm>());
    table.registerNib("TATaskWindow", qsFormBuilder<Ui::TATaskWindowForm>());
    table.registerNib("ResolveConflicts", qsFormBuilder<Ui::ResolveConflictsForm>());
    table.registerNib("FileOperationWindow", qsFormBuilder<Ui::FileOperationWindowForm>());
    table.registerNib("FileOperationView", qsFormBuilder<Ui::FileOperationViewForm, QFrame>());
}
