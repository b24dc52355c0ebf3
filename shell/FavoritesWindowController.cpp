/*
 * Ties the favourites table, its buttons and the edit sheet to one shared list. A change in the
 * list reloads the table's model, and a change of the selection or a model reset sets the buttons.
 * Edit, Delete and Connect start from selectedFavorites(), which turns table rows into list
 * entries. Add and Edit set originalShortcutBeingEdited_ and editSheetShortcut_ before
 * beginEditSheet(); Save reads both to know what to remove and what to add. Save and Delete change
 * the list first and then write it to the preferences.
 */
#include "shell/FavoritesWindowController.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>

#include "foundation/QSFormat.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "session/TAShortcut.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConnectionListModel.h"
#include "shell/TAFavorites.h"
#include "ui_FavoritesEditSheet.h"

FavoritesWindowController::FavoritesWindowController(TAApplicationServices& services)
    : services_(services), favorites_(services.sharedFavorites()) {}

FavoritesWindowController::~FavoritesWindowController() {
    // The list is shared and can outlive this window, and the observer added in windowDidLoad()
    // holds a bare this, so it must come out here.
    if (auto* list = favorites()) list->removeObserver(this);
}

void FavoritesWindowController::windowDidLoad() {
    QWidget* w = window();
    favoritesTable_ = QSNib::outlet<QTableView>(w, "favoritesTable");
    model_ = new TAConnectionListModel(
        [this] { return TAConnectionListModel::rowsOfFavorites(favorites()); }, this);
    // The model takes its rows through the callback above at each reload, so the observer needs
    // nothing from the change itself and ignores its arguments.
    if (auto* list = favorites()) list->addObserver(this, [this](auto&&...) { model_->reload(); });
    favoritesTable_->setModel(model_);
    favoritesTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(favoritesTable_, &QTableView::doubleClicked, this, [this] { editSelectedFavorite(favoritesTable_); });
    // Maps the button names of the form to the methods they run. Each button passes itself as the
    // sender, which is how deleteSelectedFavorite() tells a click from the answer of its own
    // sheet.
    const std::pair<const char*, void (FavoritesWindowController::*)(QObject*)> buttons[] = {
        {"btnAdd", &FavoritesWindowController::addFavorite},
        {"btnEdit", &FavoritesWindowController::editSelectedFavorite},
        {"btnDelete", &FavoritesWindowController::deleteSelectedFavorite},
        {"btnConnect", &FavoritesWindowController::connectViaSelectedFavorite}};
    for (const auto& [name, action] : buttons)
        if (auto* button = QSNib::outlet<QPushButton>(w, name))
            connect(button, &QPushButton::clicked, this, [this, action = action, button] { (this->*action)(button); });
    // The selection model exists only once setModel() has run, so this connection has to come
    // after it.
    connect(favoritesTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
    // A model reset clears the selection without a selectionChanged signal, so without this line
    // Edit, Delete and Connect could stay enabled with nothing selected.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { updateButtons(); });
    updateButtons();
}

void FavoritesWindowController::updateButtons() {
    const bool selected = !selectedFavorites().empty();
    for (const char* name : {"btnEdit", "btnDelete", "btnConnect"})
        if (auto* button = QSNib::outlet<QPushButton>(window(), name)) button->setEnabled(selected);
}

void FavoritesWindowController::windowWillClose() {
    if (auto* list = favorites()) list->removeObserver(this);
    QSWindowController::windowWillClose();
}

void FavoritesWindowController::windowWillShowForTheFirstTime() {
    // Centres the window on the part of the screen that panels leave free. With 1920 by 1080 free
    // at the origin and a window of 600 by 400, the centres are (959, 539) and (299, 199), so the
    // window moves to (660, 340).
    withoutSavingFrames([this] {
        if (QWidget* w = window(); w && w->screen())
            w->move(w->screen()->availableGeometry().center() - w->rect().center());
    });
}

// Gives the selected favourites in table order, as the list's own objects and not copies. A row
// number is used directly as an index into the list, so the model must keep the list's order.
std::vector<std::shared_ptr<TAShortcut>> FavoritesWindowController::selectedFavorites() const {
    std::vector<std::shared_ptr<TAShortcut>> selected;
    // The table pointer is null before the window has loaded and after the table is destroyed;
    // both count as no selection.
    if (!favoritesTable_ || !favorites()) return selected;
    const auto list = favorites()->values();
    auto rows = favoritesTable_->selectionModel()->selectedRows();
    // selectedRows() promises no order. Sorting makes front() the topmost selected row, which is
    // the one Edit and Connect use.
    std::sort(rows.begin(), rows.end());
    // A row past the end of the list is skipped, so a table that lags behind a shortened list
    // can't index outside it.
    for (const auto& index : rows)
        if (index.row() < int(list.size())) selected.push_back(list[std::size_t(index.row())]);
    return selected;
}

void FavoritesWindowController::addFavorite(QObject*) {
    editSheetShortcutIsBonjourBased_ = false;
    auto shortcut = TAShortcut::shortcut();
    // With no original, Save only adds and removes nothing.
    originalShortcutBeingEdited_.reset();
    editSheetShortcut_ = shortcut;
    beginEditSheet();
}

void FavoritesWindowController::editSelectedFavorite(QObject* sender) {
    const auto selected = selectedFavorites();
    if (selected.empty()) return;
    // Only the double click passes the table as sender; it needs a valid current row as well as a
    // selection.
    if (sender == favoritesTable_ && !favoritesTable_->currentIndex().isValid()) return;
    const auto& favorite = selected.front();
    editSheetShortcutIsBonjourBased_ = favorite->isRendezvousShortcut();
    originalShortcutBeingEdited_ = favorite;
    editSheetShortcut_ = favorite->copy();
    // A Bonjour favourite keeps its name in a separate field, while the sheet has one host field.
    // The name is lent to the copy's hostname here, and Save moves it back.
    if (editSheetShortcutIsBonjourBased_) editSheetShortcut_->setHostname(favorite->rendezvousName());
    beginEditSheet();
}

// The form object is local, but the dialog owns the widgets it makes. That is why the lambda below
// captures widget pointers, and why Save later finds the fields by their object names.
void FavoritesWindowController::beginEditSheet() {
    Ui::FavoritesEditSheetForm form;
    editSheet_ = new QDialog(window(), Qt::Sheet);
    form.setupUi(editSheet_);
    editSheet_->setWindowModality(Qt::WindowModal);
    editSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet's fields show the copy.
    form.txtHostname->setText(QString::fromStdString(editSheetShortcut_->hostname().value_or("")));
    // An example of what goes there, never a value of its own; a favourite
    // names a computer.
    form.txtHostname->setPlaceholderText(QString::fromUtf8(kPlaceholderHostname));
    const auto requireHost = [save = form.btnSave, host = form.txtHostname] {
        save->setEnabled(!host->text().trimmed().isEmpty());
    };
    connect(form.txtHostname, &QLineEdit::textChanged, this, requireHost);
    // The host text was set before the connection was made, so the first state of the Save button
    // has to be worked out by hand.
    requireHost();
    form.cbBonjour->setChecked(editSheetShortcutIsBonjourBased_);
    // Port 22 stands for no stored port, here and in Save: none shows as 22 and 22 is stored as
    // none, while 2222 is kept as it is.
    form.spinPort->setValue(editSheetShortcut_->port().value_or(22));
    form.txtUsername->setText(QString::fromStdString(editSheetShortcut_->username().value_or("")));
    form.txtRelativePath->setText(QString::fromStdString(editSheetShortcut_->relativePath().value_or("")));
    connect(form.btnSave, &QPushButton::clicked, this, [this] { editSheetSaveButtonPressed(); });
    connect(form.btnCancel, &QPushButton::clicked, this, [this] { editSheetCancelButtonPressed(); });
    // Covers Escape and the close box too, which don't pass through the Cancel button. Once the
    // copy is gone, editSheetSaveButtonPressed() returns at its first check.
    connect(editSheet_, &QDialog::rejected, this, [this] { editSheetShortcut_.reset(); });
    // open() returns at once, so the sheet's result arrives through the buttons' signals and not
    // here.
    editSheet_->open();
    form.txtHostname->selectAll();
    form.txtHostname->setFocus();
}

void FavoritesWindowController::editSheetSaveButtonPressed(QObject*) {
    if (!editSheet_ || !editSheetShortcut_) return;
    // Trims a field and turns an empty one into no value, so blank text is never stored as a user
    // name or path.
    const auto text = [this](const char* name) {
        const std::string value = editSheet_->findChild<QLineEdit*>(name)->text().trimmed().toStdString();
        return value.empty() ? std::nullopt : std::optional(value);
    };
    auto copy = editSheetShortcut_;
    editSheetShortcutIsBonjourBased_ = editSheet_->findChild<QCheckBox*>("cbBonjour")->isChecked();
    copy->setHostname(text("txtHostname"));
    copy->setUsername(text("txtUsername"));
    copy->setRelativePath(text("txtRelativePath"));
    const int port = editSheet_->findChild<QSpinBox*>("spinPort")->value();
    copy->setPort(port == 22 ? std::nullopt : std::optional(port));
    // Exactly one of the two names is kept. For a Bonjour entry the host field's text becomes the
    // Bonjour name and the hostname is cleared; otherwise the Bonjour name is cleared.
    if (editSheetShortcutIsBonjourBased_) {
        copy->setRendezvousName(copy->hostname());
        copy->setHostname(std::nullopt);
    } else {
        copy->setRendezvousName(std::nullopt);
    }
    editSheet_->accept();
    // The dialog deletes itself only later, from the event loop, so the pointer is cleared now and
    // editSheet() no longer gives a closed sheet.
    editSheet_ = nullptr;
    if (auto* list = favorites()) {
        if (originalShortcutBeingEdited_) list->removeFavoriteIdenticalTo(originalShortcutBeingEdited_);
        list->addFavorite(copy);
        list->writeFavoritesToPrefs();
    }
    originalShortcutBeingEdited_.reset();
    editSheetShortcut_.reset();
}

void FavoritesWindowController::editSheetCancelButtonPressed(QObject*) {
    editSheetShortcut_.reset();
    originalShortcutBeingEdited_.reset();
    if (editSheet_) editSheet_->reject();
    editSheet_ = nullptr;
}

// Runs twice for one deletion. A button's call asks for confirmation; the sheet then calls back
// with itself as sender, known by its identifier, and that call deletes.
void FavoritesWindowController::deleteSelectedFavorite(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->identifier() == std::optional<std::string>(kDeleteConfirmationIdentifier)) {
        if (sheet->returnCode() != QSSheet::kReturnOk) return;
        if (auto* list = favorites()) {
            // The loop walks a vector made before the first removal, so changes to the list and
            // the table's selection during the loop don't disturb it.
            for (const auto& favorite : selectedFavorites()) list->removeFavoriteIdenticalTo(favorite);
            list->writeFavoritesToPrefs();
        }
        return;
    }
    const int n = int(selectedFavorites().size());
    if (n == 0) return;
    auto confirm = QSSheet::confirmationSheet();
    if (n == 1) {
        confirm->window()->setWindowTitle(tr("Delete Favorite?"));
        confirm->setHeading(tr("Delete Favorite?").toStdString());
        confirm->setBody(tr("Are you sure you want to delete this favorite? This action cannot be undone.").toStdString());
    } else {
        // The window title takes finished text and is formatted here, while the heading and body
        // take the number as an argument. Three favourites give "Delete 3 Favorites?".
        confirm->window()->setWindowTitle(QString::fromStdString(qsFormat(tr("Delete %d Favorites?").toStdString(), n)));
        confirm->setHeading(tr("Delete %d Favorites?").toStdString(), n);
        confirm->setBody(tr("Are you sure you want to delete the %d selected favorites? This action cannot be undone.")
                             .toStdString(),
                         n);
    }
    confirm->setOkButtonTitle(tr("Delete").toStdString());
    confirm->setIdentifier(std::string(kDeleteConfirmationIdentifier));
    confirm->setTarget(this);
    // The callback is given by name, so the method must keep this name and stay invokable.
    confirm->setAction("deleteSelectedFavorite");
    confirm->setHostWindow(window());
    confirm->showSheet();
}

void FavoritesWindowController::connectViaSelectedFavorite(QObject*) {
    const auto selected = selectedFavorites();
    if (selected.empty()) return;
    // The connection gets a copy, so what it changes in its shortcut doesn't alter the stored
    // favourite.
    if (auto* delegate = services_.applicationDelegate()) delegate->openShortcut(selected.front()->copy());
}
