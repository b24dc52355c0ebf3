// The accessory of the save panel of the files view's Save Shortcut
// command: whether the shortcut keeps the user name, and a help button.
// (A shortcut never keeps a password.) Main thread only.
#pragma once

#include "interface-kit/QSViewController.h"

class TASaveShortcutAccessoryViewController : public QSViewController {
    Q_OBJECT
public:
    std::vector<std::string> nibNames() const override { return {"SaveShortcutAccessoryView"}; }
    void awakeFromNib() override;
    bool shouldSaveUsername() const;
    Q_INVOKABLE void doHelp(QObject* sender = nullptr);
};
