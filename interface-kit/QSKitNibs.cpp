// The kit's own forms, under the names its controllers load them by.
#include <QDialog>

#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSOverlayWindow.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/VarendalSheet.h"
#include "ui_QSDangerWindow.h"
#include "ui_QSOverlayWindow.h"
#include "ui_QSSheet.h"
#include "ui_QSSheetProgress.h"
#include "ui_QSSheetStringEntry.h"

// Declared here and not in a header, so a changed signature in the defining file must be repeated
// here or the link fails.
void qsRegisterInformationViewNibs(QSNibTable& table);  // QSInformationNibs.cpp
void qsRegisterSearchNibs(QSNibTable& table);             // QSSearchNibs.cpp

// QSNibTable::shared() calls this while its static table is still being initialised. Register
// through `table` only: calling shared() from here would re-enter that initialisation.
void qsRegisterInterfaceKitNibs(QSNibTable& table) {
    qsRegisterInformationViewNibs(table);
    qsRegisterSearchNibs(table);
    // Both names get the same form as separate entries, so either can be replaced alone.
    for (const char* name : {QSSheet::kPlainNib, VarendalSheet::kPlainNib})
        table.registerNib(name, qsFormBuilder<Ui::QSSheetForm, QDialog>());
    for (const char* name : {QSSheet::kProgressNib, VarendalSheet::kProgressNib})
        table.registerNib(name, qsFormBuilder<Ui::QSSheetProgressForm, QDialog>());
    for (const char* name : {QSSheet::kStringEntryNib, VarendalSheet::kStringEntryNib})
        table.registerNib(name, qsFormBuilder<Ui::QSSheetStringEntryForm, QDialog>());
    table.registerNib("QSDangerWindowController", qsFormBuilder<Ui::QSDangerWindowForm, QDialog>());
    // The root is a QSOverlayWindow, whose constructor has set the window flags before the form is
    // filled in.
    table.registerNib("com.orrowfell.core.overlaywindow", qsFormBuilder<Ui::QSOverlayWindowForm, QSOverlayWindow>());
    // The plain window that wraps a view controller's view.
    table.registerNib("QSWindow", [] { return new QWidget; });
}
