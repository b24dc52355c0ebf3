/*
 * Edits a toolbar's arrangement on a working copy. The constructor fills a palette, a list of the
 * current items and a mode pop-up from the toolbar, and the user's changes stay in those widgets
 * until done() writes them back. A row carries its identifier as data, and describe() derives the
 * text and icon from it, so reading the result is a walk over the rows. The constructor already
 * calls through the toolbar's manager, so the manager must exist before the dialog is made.
 */
#include "interface-kit/QSToolbarCustomizationDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "interface-kit/QSToolbarManager.h"

namespace {
// Dragging a row between the lists carries its data roles along, so the identifier arrives with
// the copy; the visible text is translated and can't serve as a key.
constexpr int kIdentifierRole = Qt::UserRole;

// The display modes offered, in the order of the pop-up.
struct ModeChoice {
    // Stored as the pop-up entry's data and handed to setDisplayMode() as it stands, so the order
    // of the table is free to change.
    int mode;
    const char* title;
};
constexpr ModeChoice kModes[] = {{1, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Icon & Text")},
                                 {2, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Icon Only")},
                                 {3, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Text Only")}};

// What the palette shows for an identifier: the item's palette label and
// image, or the standard item's name.
void describe(QListWidgetItem* row, QSToolbarManager* manager, const std::string& identifier) {
    // The macro only marks the names for the catalogue. They are translated at lookup, because
    // this table is built once and would otherwise keep the language of the first call.
    static const std::map<std::string, const char*> standardNames = {
        {NSToolbarFlexibleSpaceItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Flexible Space")},
        {NSToolbarSpaceItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Space")},
        {NSToolbarSeparatorItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Separator")},
        {NSToolbarShowColorsItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Colors")},
        {NSToolbarShowFontsItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Fonts")},
        {NSToolbarPrintItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Print")},
        {NSToolbarCustomizeToolbarItemIdentifier, QT_TRANSLATE_NOOP("QSToolbarCustomizationDialog", "Customize")}};
    row->setData(kIdentifierRole, QString::fromStdString(identifier));
    // The standard names win over an item of the manager with the same identifier. An identifier
    // known to neither shows as its own text, so the row stays visible and survives a Done.
    if (auto it = standardNames.find(identifier); it != standardNames.end()) {
        row->setText(QCoreApplication::translate("QSToolbarCustomizationDialog", it->second));
    } else if (QSToolbarItem* item = manager ? manager->itemWithIdentifier(identifier) : nullptr) {
        row->setText(QString::fromStdString(item->paletteLabel()));
        row->setIcon(item->icon());
    } else {
        row->setText(QString::fromStdString(identifier));
    }
}
}  // namespace

// The toolbar is the dialog's parent. The lists and the pop-up start without one and get the
// dialog as parent when the layout takes them in.
QSToolbarCustomizationDialog::QSToolbarCustomizationDialog(QSToolbar* toolbar)
    : QDialog(toolbar), toolbar_(toolbar), allowed_(new QListWidget), chosen_(new QListWidget),
      displayMode_(new QComboBox) {
    setObjectName("QSToolbarCustomizationDialog");
    setWindowTitle(tr("Customize Toolbar"));
    setWindowModality(Qt::WindowModal);

    allowed_->setObjectName("allowedItems");
    allowed_->setViewMode(QListView::IconMode);
    allowed_->setDragDropMode(QAbstractItemView::DragOnly);
    // Copying leaves the palette complete after a drag, so an item such as a space can be added
    // several times.
    allowed_->setDefaultDropAction(Qt::CopyAction);
    for (const std::string& id : toolbar->manager()->toolbarAllowedItemIdentifiers()) {
        auto* row = new QListWidgetItem(allowed_);
        describe(row, toolbar->manager(), id);
    }
    connect(allowed_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* row) { addIdentifier(row->data(kIdentifierRole).toString().toStdString()); });

    chosen_->setObjectName("toolbarItems");
    chosen_->setFlow(QListView::LeftToRight);
    chosen_->setDragDropMode(QAbstractItemView::DragDrop);
    // Moving makes a drag inside this list a reorder; a copy would leave the row at its old place
    // too.
    chosen_->setDefaultDropAction(Qt::MoveAction);
    chosen_->installEventFilter(this);
    showIdentifiers(toolbar->itemIdentifiers());

    displayMode_->setObjectName("displayModePopUp");
    for (const ModeChoice& m : kModes) displayMode_->addItem(tr(m.title), m.mode);
    // A mode outside the table gives -1 and selects the first entry, so Done then applies mode 1.
    int current = displayMode_->findData(toolbar->displayMode());
    displayMode_->setCurrentIndex(current < 0 ? 0 : current);

    auto* defaultSet = new QPushButton(tr("Use Default Set"));
    defaultSet->setObjectName("defaultSetButton");
    connect(defaultSet, &QPushButton::clicked, this, &QSToolbarCustomizationDialog::useDefaultSet);
    auto* doneButton = new QPushButton(tr("Done"));
    doneButton->setObjectName("doneButton");
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Drag your favorite items into the toolbar...")));
    layout->addWidget(allowed_);
    layout->addWidget(new QLabel(tr("Toolbar:")));
    layout->addWidget(chosen_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Show")));
    bottom->addWidget(displayMode_);
    bottom->addStretch();
    bottom->addWidget(defaultSet);
    bottom->addWidget(doneButton);
    layout->addLayout(bottom);
}

void QSToolbarCustomizationDialog::showIdentifiers(const std::vector<std::string>& identifiers) {
    chosen_->clear();
    for (const std::string& id : identifiers) addIdentifier(id);
}

// Appends at the end without looking for duplicates: double-clicking the same palette item twice
// gives two rows.
void QSToolbarCustomizationDialog::addIdentifier(const std::string& identifier) {
    auto* row = new QListWidgetItem(chosen_);
    describe(row, toolbar_->manager(), identifier);
}

// Reads the rows as they stand now, so drags, additions and removals are included without any
// bookkeeping.
std::vector<std::string> QSToolbarCustomizationDialog::chosenIdentifiers() const {
    std::vector<std::string> out;
    for (int i = 0; i < chosen_->count(); ++i)
        out.push_back(chosen_->item(i)->data(kIdentifierRole).toString().toStdString());
    return out;
}

// Replaces the list only. The toolbar keeps its items until Done, and the display mode is left
// alone.
void QSToolbarCustomizationDialog::useDefaultSet() {
    showIdentifiers(toolbar_->manager()->toolbarDefaultItemIdentifiers());
}

// Both accept() and reject() end here, which makes it the one place where the choice is applied.
// The save comes last, after the mode and the items have been set.
void QSToolbarCustomizationDialog::done(int result) {
    // Done applies what the user arranged; Escape and the close button
    // leave the toolbar as it was.
    if (result == QDialog::Accepted) {
        toolbar_->setDisplayMode(displayMode_->currentData().toInt());
        toolbar_->setItemIdentifiers(chosenIdentifiers());
        toolbar_->saveConfiguration();
    }
    QDialog::done(result);
}

bool QSToolbarCustomizationDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chosen_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && chosen_->currentItem()) {
            // takeItem() hands the row over to the caller, so it has to be deleted here. Answering
            // true keeps the list from handling the same key press again.
            delete chosen_->takeItem(chosen_->currentRow());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
