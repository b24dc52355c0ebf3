/*
 * Builds a window's menu bar and sends each chosen item's action name through the responder chain,
 * which also decides whether the item is enabled. The action name is kept as a property on the
 * item, so fixed and rebuilt items are validated by the same loop. Validation runs when a menu is
 * about to show and again before shortcuts are matched. The view options, favorites and
 * connections are rebuilt each time their menu opens, so they reflect the state at that moment.
 */
#include "shell/TAMainMenu.h"

#include "browser/TAFilesViewController.h"
#include "session/TAShortcut.h"
#include "shell/OrrowfellDebugMenuManager.h"
#include "shell/TAFavorites.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "interface-kit/QSResponderChain.h"
#include "session/TAConnectionManager.h"

namespace {
// The action an item sends, kept on the item.
constexpr const char* kActionProperty = "tamoAction";
// Items of the Window menu that name a connection.
constexpr const char* kConnectionItemProperty = "tamoConnectionItem";
// The View Options submenu is enabled while the window's files view answers this.
constexpr const char* kViewOptionsAction = "viewOptionsMenuItemChanged";
// The menu a main window carries, kept on the window.
constexpr const char* kWindowMenuProperty = "tamoMainMenu";
}  // namespace

// A QMainWindow supplies its own bar, made on first request. Another window gets a new one as its
// child, handed to the layout if there is one, so the layout keeps room for it. The returned menu
// is a child of the bar and is deleted with it.
TAMainMenu* TAMainMenu::installInWindow(QWidget* window, std::weak_ptr<TAFavorites> favorites) {
    QMenuBar* bar = nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        bar = main->menuBar();
    } else {
        bar = new QMenuBar(window);
        if (QLayout* layout = window->layout()) layout->setMenuBar(bar);
    }
    auto* menu = new TAMainMenu(bar, std::move(favorites));
    // Stored as a plain QObject pointer because ofWindow reads back exactly that type before
    // casting it.
    window->setProperty(kWindowMenuProperty, QVariant::fromValue(static_cast<QObject*>(menu)));
    OrrowfellDebugMenuManager::sharedManager().addMenuBar(bar);
    return menu;
}

// Gives nullptr for a null window and for one that never had a menu installed, since an unset
// property yields a null pointer.
TAMainMenu* TAMainMenu::ofWindow(const QWidget* window) {
    return window ? qobject_cast<TAMainMenu*>(window->property(kWindowMenuProperty).value<QObject*>()) : nullptr;
}

TAMainMenu::TAMainMenu(QMenuBar* bar, std::weak_ptr<TAFavorites> favoriteList)
    : QObject(bar), bar_(bar), favorites_(std::move(favoriteList)) {
    // Keys as file managers on Linux have them (Ctrl for the Mac's Command).
    QMenu* file = addMenu(tr("&File"), "fileMenu");
    addItem(file, tr("New Connection…"), "doNewConnection", {QKeySequence::New});
    file->addSeparator();
    // The files window's commands: they reach its view through the chain.
    addItem(file, tr("Download"), "downloadButtonPressed");
    addItem(file, tr("Upload…"), "uploadButtonPressed");
    addItem(file, tr("Upload Folder…"), "uploadFolderButtonPressed");
    addItem(file, tr("New Folder…"), "newFolderButtonPressed", {QKeySequence(tr("Ctrl+Shift+N"))});
    addItem(file, tr("Rename…"), "renameButtonPressed", {QKeySequence(Qt::Key_F2)});
    addItem(file, tr("Move to Trash"), "deleteSelectedFiles", {QKeySequence(QKeySequence::Delete)});
    addItem(file, tr("Get Info"), "doGetInfo", {QKeySequence(tr("Ctrl+I"))});
    addItem(file, tr("Save Shortcut…"), "doSaveShortcut");
    file->addSeparator();
    // Close and Quit name their keys: the platform's standard keys for them
    // differ between desktops (Ctrl+F4 first, or none at all).
    addItem(file, tr("Close Window"), "performClose", {QKeySequence(tr("Ctrl+W"))});
    file->addSeparator();
    addItem(file, tr("Preferences…"), "doShowPreferences", {QKeySequence::Preferences});
    file->addSeparator();
    addItem(file, tr("Quit Tamo"), "terminate", {QKeySequence(tr("Ctrl+Q"))})->setMenuRole(QAction::QuitRole);

    QMenu* edit = addMenu(tr("&Edit"), "editMenu");
    addItem(edit, tr("Cut"), "cut", {QKeySequence::Cut});
    addItem(edit, tr("Copy"), "copy", {QKeySequence::Copy});
    addItem(edit, tr("Paste"), "paste", {QKeySequence::Paste});
    addItem(edit, tr("Select All"), "selectAll", {QKeySequence::SelectAll});

    QMenu* view = addMenu(tr("&View"), "viewMenu");
    addItem(view, tr("Show Invisible Items"), "doToggleShowInvisibles");
    // The menu shows the first key of a list, here F5, while each of them triggers the item.
    addItem(view, tr("Refresh"), "doRefresh", {QKeySequence(Qt::Key_F5), QKeySequence(tr("Ctrl+R"))});
    view->addSeparator();
    // The columns of the window's files view, as its toolbar item offers them.
    QMenu* options = view->addMenu(tr("View Options"));
    options->setObjectName("viewOptionsMenu");
    // The submenu's own action carries an action name, so validating the View menu enables or
    // disables the whole submenu like an ordinary item.
    options->menuAction()->setProperty(kActionProperty, QString::fromLatin1(kViewOptionsAction));
    options->menuAction()->setEnabled(false);
    // This submenu is not made by addMenu and so has no validation of its own on opening;
    // rebuildViewOptions does that as its last step.
    connect(options, &QMenu::aboutToShow, this, [this, options] { rebuildViewOptions(options); });
    addItem(view, tr("Larger Text"), "increaseFontSize", {QKeySequence::ZoomIn});
    addItem(view, tr("Smaller Text"), "decreaseFontSize", {QKeySequence::ZoomOut});

    QMenu* go = addMenu(tr("&Go"), "goMenu");
    addItem(go, tr("Back"), "doBack", {QKeySequence(tr("Alt+Left"))});
    addItem(go, tr("Forward"), "doForward", {QKeySequence(tr("Alt+Right"))});
    addItem(go, tr("Enclosing Folder"), "openParentDirectory", {QKeySequence(tr("Alt+Up")), QKeySequence(Qt::Key_Backspace)});
    addItem(go, tr("Open Selected Folder"), "openSelectedDirectory", {QKeySequence(tr("Alt+Down"))});
    go->addSeparator();
    addItem(go, tr("Home"), "goToHome", {QKeySequence(tr("Alt+Home"))});
    addItem(go, tr("Go to Folder…"), "goToFolder", {QKeySequence(tr("Ctrl+L"))});
    go->addSeparator();
    addItem(go, tr("Search…"), "userBeginSearch", {QKeySequence::Find});

    QMenu* favorites = addMenu(tr("F&avorites"), "favoritesMenu");
    addItem(favorites, tr("Manage Favorites…"), "doManageFavorites");
    connect(favorites, &QMenu::aboutToShow, this, [this, favorites] { rebuildFavoritesSection(favorites); });

    QMenu* window = addMenu(tr("&Window"), "windowMenu");
    addItem(window, tr("Transfers"), "doShowTaskList", {QKeySequence(tr("Ctrl+Shift+T"))});
    addItem(window, tr("Reveal Downloads Folder"), "doRevealDownloadsInFinder");
    // The separator is kept in a field because it stays in place between rebuilds and is only
    // shown or hidden. Connection items are appended after it.
    connectionsSeparator_ = window->addSeparator();
    connect(window, &QMenu::aboutToShow, this, [this, window] { rebuildConnectionsSection(window); });

    QMenu* help = addMenu(tr("&Help"), "helpMenu");
    addItem(help, tr("Tamo Read Me"), "doShowReadMe");
    addItem(help, tr("Release Notes"), "doShowReleaseNotes");
    help->addSeparator();
    // Shown only while a setting names their address.
    addItem(help, tr("Tamo Support Site"), "doVisitSupportSite");
    addItem(help, tr("Tamo Support Forum"), "doVisitSupportForum");
    addItem(help, tr("Tamo Tutorials"), "doVisitSupportTutorials");
    help->addSeparator();
    addItem(help, tr("Send Feedback…"), "doBugReport");
    help->addSeparator();
    addItem(help, tr("About Tamo"), "orderFrontStandardAboutPanel")->setMenuRole(QAction::AboutRole);

    // A key press in the window asks for a shortcut override before the
    // shortcuts are matched: the items are brought up to date then, so a
    // shortcut acts exactly when its command applies.
    qApp->installEventFilter(this);
}

// Being installed on the application, the filter sees the events of every window, so it acts only
// on widgets in the bar's own window.
bool TAMainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == bar_->window()) validateAll();
    // The event is passed on, so the focused widget can still claim the key: in a line edit
    // Backspace deletes a character instead of opening the enclosing folder.
    return QObject::eventFilter(watched, event);
}

void TAMainMenu::validateAll() {
    // The search is recursive, so the View Options submenu is validated along with the top-level
    // menus.
    for (QMenu* menu : bar_->findChildren<QMenu*>()) validateMenu(menu);
}

QMenu* TAMainMenu::addMenu(const QString& title, const char* objectName) {
    QMenu* menu = bar_->addMenu(title);
    menu->setObjectName(objectName);
    // This is connected before any rebuild the constructor adds to the same signal, and Qt runs
    // slots in connection order. It therefore sees the items as they were before the rebuild.
    connect(menu, &QMenu::aboutToShow, this, [menu] { validateMenu(menu); });
    return menu;
}

// The action pointer is kept by the triggered handler, so the string must outlive the item; the
// constructor passes literals. The name also becomes the object name, by which itemForAction finds
// the item.
QAction* TAMainMenu::addItem(QMenu* menu, const QString& title, const char* action, const QList<QKeySequence>& shortcuts) {
    QAction* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(action));
    item->setProperty(kActionProperty, QString::fromLatin1(action));
    item->setShortcuts(shortcuts);
    // Disabled until the chain answers it; the menu checks again before it shows.
    item->setEnabled(QSResponderChain::validateUserInterfaceItem(action, nullptr, item));
    connect(item, &QAction::triggered, this, [item, action] {
        // The state may have changed since the item was last validated, for instance while the
        // menu stood open, so the chain is asked again before sending.
        if (!QSResponderChain::validateUserInterfaceItem(action, nullptr, item)) return;
        QSResponderChain::sendAction(action, nullptr, item);
    });
    return item;
}

void TAMainMenu::rebuildViewOptions(QMenu* options) {
    // The loop runs over a copy of the action list, so removing items on the way is fine. Removal
    // does not delete an action, and deleteLater puts that off until control is back in the event
    // loop.
    for (QAction* item : options->actions()) {
        options->removeAction(item);
        item->deleteLater();
    }
    // The files view's own View Options menu, each item sent through this window's chain.
    QMenu* offered = TAFilesViewColumns::generateViewOptionsMenu();
    // The offered menu serves as a template: text, data and check mark are copied to new items,
    // because its own actions go when it is deleted below.
    for (QAction* offeredItem : offered->actions()) {
        if (offeredItem->isSeparator()) {
            options->addSeparator();
            continue;
        }
        QAction* item = options->addAction(offeredItem->text());
        item->setData(offeredItem->data());
        item->setCheckable(offeredItem->isCheckable());
        // Choosing a checkable item flips its mark at once, whatever the receiver does; the next
        // opening takes the mark afresh from the generated menu.
        item->setChecked(offeredItem->isChecked());
        const QString action = offeredItem->property("action").toString();
        if (action.isEmpty()) {
            // With no action property the item is passed over by validateMenu, so it stays
            // disabled.
            item->setEnabled(false);  // the Name column always shows
            continue;
        }
        item->setProperty(kActionProperty, action);
        // The name is captured by value, as the local string is gone by the time the item is
        // chosen. The item goes along as the sender and carries its data with it.
        connect(item, &QAction::triggered, this, [item, action] {
            QSResponderChain::sendAction(action.toStdString(), nullptr, item);
        });
    }
    delete offered;
    validateMenu(options);
}

// Finds items made by addItem, the only ones given their action as object name. Rebuilt entries
// and unknown names give nullptr.
QAction* TAMainMenu::itemForAction(const char* action) const {
    return bar_->findChild<QAction*>(QString::fromLatin1(action));
}

void TAMainMenu::validateMenu(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        const QString action = item->property(kActionProperty).toString();
        // Separators and items without an action name keep the state they have.
        if (action.isEmpty()) continue;
        item->setEnabled(QSResponderChain::validateUserInterfaceItem(action.toStdString(), nullptr, item));
    }
}

void TAMainMenu::rebuildFavoritesSection(QMenu* favoritesMenu) {
    const auto items = favoritesMenu->actions();
    // With two favorites the menu holds Manage Favorites, a separator and two entries, so indexes
    // 1 to 3 are removed and rebuilt.
    for (int i = 1; i < items.size(); ++i) {  // the first item stays
        favoritesMenu->removeAction(items[i]);
        items[i]->deleteLater();
    }
    const auto favorites = favorites_.lock();
    // A list that is gone is treated like an empty one: the menu keeps just its first item, with
    // no trailing separator.
    if (!favorites || favorites->values().empty()) return;
    favoritesMenu->addSeparator();
    for (const auto& favorite : favorites->values()) {
        QAction* item = favoritesMenu->addAction(QString::fromStdString(favorite->summaryTextIncludingUsername(true)));
        item->setProperty(kActionProperty, "openShortcutFromSendersRepresentedObject");
        // The item carries the identifier rather than the favorite itself, so it holds no
        // reference to an object that may go while the menu exists.
        item->setProperty("representedObject", QString::fromStdString(favorite->uuid()));
        connect(item, &QAction::triggered, this, [item] {
            QSResponderChain::sendAction("openShortcutFromSendersRepresentedObject", nullptr, item);
        });
    }
}

void TAMainMenu::rebuildConnectionsSection(QMenu* windowMenu) {
    for (QAction* item : windowMenu->actions())
        if (item->property(kConnectionItemProperty).toBool()) {
            // Only items marked as connections are taken out, so the fixed commands and the
            // separator keep their places wherever they stand.
            windowMenu->removeAction(item);
            item->deleteLater();
        }
    const auto connections = TAConnectionManager::sharedManager().connections();
    connectionsSeparator_->setVisible(!connections.empty());
    for (const auto& connection : connections) {
        QAction* item = windowMenu->addAction(QString::fromStdString(connection->name()));
        item->setProperty(kConnectionItemProperty, true);
        item->setProperty(kActionProperty, "doBringConnectionNameToFrontFromSendersRepresentedObject");
        // The name is what identifies the connection to the receiver, so two connections of the
        // same name send the same value.
        item->setProperty("representedObject", QString::fromStdString(connection->name()));
        connect(item, &QAction::triggered, this, [item] {
            QSResponderChain::sendAction("doBringConnectionNameToFrontFromSendersRepresentedObject", nullptr, item);
        });
    }
    // The validation set up by addMenu has already run by now and did not see the new items, so
    // the menu is validated once more.
    validateMenu(windowMenu);
}
