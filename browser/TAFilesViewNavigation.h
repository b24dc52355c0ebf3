// Where one files view goes: Back and Forward along its history (each
// place keeps its scroll position and selection), the enclosing folder,
// the selected folder, the remote home, Go to Folder (a disk path, a
// server path, "~" or a path relative to the shown folder), and the path
// menu of the toolbar. Every move ends in the view's openPath, in this
// window or a new one.
//
// Owned by its TAFilesViewController, which outlives it. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <QObject>

#include "browser/TAFilesViewHistory.h"

class QMenu;
class TAFilesViewController;

class TAFilesViewNavigation : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kLastUsedGoToFolderStringKey = "lastUsedGoToFolderString";

    explicit TAFilesViewNavigation(TAFilesViewController& view) : view_(view) {}

    const TAFilesViewHistory& history() const { return history_; }
    // The view shows the path now (not when it went back or forward).
    void viewedPath(const std::string& path) { history_.viewedPath(path); }

    // Each beeps where there is nowhere to go.
    void doBack(bool newWindow);
    void doForward(bool newWindow);
    void openParentDirectory(bool newWindow);
    void openSelectedDirectory(bool newWindow);
    void goToHome(bool newWindow);
    // The Go to Folder sheet (the entry used last filled in).
    void goToFolder(bool newWindow);
    Q_INVOKABLE void goToFolderSheetAction(QObject* sheet);
    // What a Go to Folder entry opens (nothing for an empty entry).
    std::optional<std::string> pathForGoToFolderEntry(const std::string& entry);
    bool isItPossibleToOpenParentDirectory() const;

    // Nothing without a connection or when the listing has no parent.
    QMenu* generatePathMenu();
    void updatePathMenu();

    // The current place's scroll position and selection, kept in the
    // history before the view leaves it and shown again when it returns.
    void preserveVisibleRectAndSelectionForCurrentPath();
    void restoreVisibleRectAndSelectionForCurrentPath();

private:
    std::optional<std::string> commonParentOfSelection() const;

    TAFilesViewController& view_;
    TAFilesViewHistory history_;
};
