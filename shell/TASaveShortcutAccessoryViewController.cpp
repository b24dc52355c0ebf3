/*
 * Connects the save panel accessory's help button and reports whether its check box asks for the
 * user name to be kept.
 */
#include "shell/TASaveShortcutAccessoryViewController.h"

#include <QCheckBox>
#include <QPushButton>

#include "interface-kit/QSNibTable.h"
#include "shell/TAAppDelegate.h"

void TASaveShortcutAccessoryViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    if (auto* help = QSNib::outlet<QPushButton>(view(), "btnHelp"))
        connect(help, &QPushButton::clicked, this, [this] { doHelp(); });
}

// Reads the box at the time of the call, and a missing box counts as no.
bool TASaveShortcutAccessoryViewController::shouldSaveUsername() const {
    auto* box = QSNib::outlet<QCheckBox>(view(), "cbSaveUsername");
    return box && box->isChecked();
}

void TASaveShortcutAccessoryViewController::doHelp(QObject*) { TAAppDelegate::showHelpPage("shortcut_files.html"); }
