/*
 * Ties the browser's generated form classes to nib names and makes widgets from them. Registration
 * happens on the first name the table does not know, so callers need no set-up step.
 */
#include "browser/TABrowserNibs.h"

#include <QMainWindow>

#include "browser/TAFilesViewController.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"
#include "ui_FilesView.h"
#include "ui_FilesWindow.h"
#include "ui_GetInfoView.h"
#include "ui_GetInfoWindowSingle.h"
#include "ui_PartialFileWindow.h"

void taRegisterBrowserNibs(QSNibTable& table) {
    table.registerNib("FilesView", qsFormBuilder<Ui::FilesView>());
    table.registerNib("FilesWindow", qsFormBuilder<Ui::FilesWindow, QMainWindow>());
    table.registerNib("GetInfoView", qsFormBuilder<Ui::GetInfoView>());
    table.registerNib("GetInfoWindowSingle", qsFormBuilder<Ui::GetInfoWindowSingle>());
    table.registerNib("PartialFileWindow", qsFormBuilder<Ui::PartialFileWindowForm>());
}

QWidget* taInstantiateBrowserNib(const std::string& name) {
    auto& table = QSNibTable::shared();
    // A name already in the table skips registration. A miss registers all the forms together, and
    // a name still unknown after that raises.
    if (!table.nibNamed(name)) taRegisterBrowserNibs(table);
    auto nib = table.nibNamed(name);
    if (!nib) TA_RAISE("Nib loading failed (nib: %@).", name);
    return nib->instantiate();
}
