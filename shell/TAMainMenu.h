// The application's menus: every command of the application delegate,
// each sent along the responder chain by its action name. An item is
// enabled only while something in the chain answers its action (and its
// validation agrees), so the commands whose windows are still to come are
// shown, disabled. The Window menu lists the open connections.
//
// Main thread only.
#pragma once

#include <QKeySequence>
#include <QObject>

class QMenu;
class QMenuBar;
class QAction;

class TAMainMenu : public QObject {
    Q_OBJECT
public:
    // Fills the menu bar (its owner keeps it).
    explicit TAMainMenu(QMenuBar* bar);

    // The item of an action, for tests and for the delegate's own titles.
    QAction* itemForAction(const char* action) const;
    // Enables and titles the menu's items as the chain says.
    static void validateMenu(QMenu* menu);

private:
    QMenu* addMenu(const QString& title, const char* objectName);
    QAction* addItem(QMenu* menu, const QString& title, const char* action, const QKeySequence& shortcut = {});
    void rebuildConnectionsSection(QMenu* windowMenu);
    void rebuildFavoritesSection(QMenu* favoritesMenu);

    QMenuBar* bar_;
    QAction* connectionsSeparator_ = nullptr;
};
