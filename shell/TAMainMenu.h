// The application's menus: every command of the application delegate,
// each sent along the responder chain by its action name. An item is
// enabled only while something in the chain answers its action (and its
// validation agrees), so the commands whose windows are still to come are
// shown, disabled. The Window menu lists the open connections.
//
// Every main window carries a menu bar of its own built here: its items and
// their shortcuts act through that window's chain (focus widget, its
// ancestors, the window's controller, the application delegate), and are
// validated against it as a menu opens and before a key press can reach a
// shortcut.
//
// Main thread only.
#pragma once

#include <memory>

#include <QKeySequence>
#include <QList>
#include <QObject>

class QMenu;
class QMenuBar;
class QAction;
class QWidget;
class TAFavorites;

class TAMainMenu : public QObject {
    Q_OBJECT
public:
    // Fills the menu bar (its owner keeps it); the Favorites menu lists
    // `favoriteList` while it exists.
    TAMainMenu(QMenuBar* bar, std::weak_ptr<TAFavorites> favoriteList);
    // Gives a main window the application's menu bar: a QMainWindow's own,
    // else one placed above the window's layout. Answers the menu.
    static TAMainMenu* installInWindow(QWidget* window, std::weak_ptr<TAFavorites> favorites);
    // The menu a window carries; nullptr when none.
    static TAMainMenu* ofWindow(const QWidget* window);
    QMenuBar* menuBar() const { return bar_; }

    // The item of an action, for tests and for the delegate's own titles.
    QAction* itemForAction(const char* action) const;
    // Enables and titles the menu's items as the chain says.
    static void validateMenu(QMenu* menu);
    // Every item of the bar, submenus included.
    void validateAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* addMenu(const QString& title, const char* objectName);
    // The first key is the one the menu shows.
    QAction* addItem(QMenu* menu, const QString& title, const char* action, const QList<QKeySequence>& shortcuts = {});
    // Fills the View Options submenu from the files view's, as it opens.
    void rebuildViewOptions(QMenu* options);
    void rebuildConnectionsSection(QMenu* windowMenu);
    void rebuildFavoritesSection(QMenu* favoritesMenu);

    QMenuBar* bar_;
    QAction* connectionsSeparator_ = nullptr;
    std::weak_ptr<TAFavorites> favorites_;
};
