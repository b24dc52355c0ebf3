// The customization dialog of a window toolbar: the items the toolbar
// allows (drag them into the toolbar's list, or double-click them), the
// toolbar's items (drag to reorder, Delete removes), the default set, and
// the display mode. Done applies the choice to the toolbar and saves it.
// Outlets by objectName: "allowedItems", "toolbarItems", "defaultSetButton",
// "displayModePopUp", "doneButton".
#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QComboBox;
class QListWidget;
class QSToolbar;

class QSToolbarCustomizationDialog : public QDialog {
    Q_OBJECT
public:
    explicit QSToolbarCustomizationDialog(QSToolbar* toolbar);

    // The identifiers in the toolbar's list, in order.
    std::vector<std::string> chosenIdentifiers() const;

public slots:
    void useDefaultSet();
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showIdentifiers(const std::vector<std::string>& identifiers);
    void addIdentifier(const std::string& identifier);

    QSToolbar* toolbar_;  // our parent
    QListWidget* allowed_;
    QListWidget* chosen_;
    QComboBox* displayMode_;
};
