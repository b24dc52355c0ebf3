// The files view's commands on its selected items and its folder, but for
// the transfers: New Folder, Rename, Move to Trash, copy and move between
// remote folders (a drop), Get Info, shortcut files, favourites and the
// table's context menu. Each ends in a task of the connection or a window.
//
// Names typed for a new folder or a new name are checked here, before
// anything is sent: a name with "/" or NUL, "." and ".." never reach the agent.
// Shortcut files and favourites never hold the password (the keychain does).
//
// A confirmation sheet of a copy or move keeps the paths it asks about
// until it ends. Owned by its TAFilesViewController, which outlives it.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

class QMenu;
class TAFilesViewController;
class TAShortcut;
class TATask;

class TAFilesViewCommands : public QObject {
    Q_OBJECT
public:
    // User defaults of the warnings before commands on many items.
    static constexpr const char* kMaxNewWindowsWithoutWarningKey = "maxNumberOfNewWindowsToCreateWithoutWarning";
    static constexpr const char* kMaxTrashWithoutWarningKey = "maxNumberOfItemsToTrashWithoutWarning";
    static constexpr const char* kMaxCopyWithoutWarningKey = "maxNumberOfItemsToCopyWithoutWarning";
    static constexpr const char* kMaxMoveWithoutWarningKey = "maxNumberOfItemsToMoveWithoutWarning";
    static constexpr int kMaxNameLength = 255;

    explicit TAFilesViewCommands(TAFilesViewController& view) : view_(view) {}

    void newFolderButtonPressed();
    Q_INVOKABLE void newFolderSheetDidEnd(QObject* sheet);
    void renameButtonPressed();
    Q_INVOKABLE void renameSheetDidEnd(QObject* sheet);
    void showCannotRenameDiskInfoSheet();
    void deleteSelectedFiles();
    Q_INVOKABLE void deleteConfirmationSheetEnded(QObject* sheet);
    std::shared_ptr<TATask> reallyDeleteSelectedFileItems();
    void copyFiles(const std::vector<std::string>& paths, const std::string& folder);
    void moveFiles(const std::vector<std::string>& paths, const std::string& folder);
    Q_INVOKABLE void confirmCopyFilesSheetDidEnd(QObject* sheet);
    Q_INVOKABLE void confirmMoveFilesSheetDidEnd(QObject* sheet);
    std::shared_ptr<TATask> reallyCopyFiles(const std::vector<std::string>& paths, const std::string& folder);
    std::shared_ptr<TATask> reallyMoveFiles(const std::vector<std::string>& paths, const std::string& folder);
    void doGetInfo();
    Q_INVOKABLE void confirmGetInfoSheetDidEnd(QObject* sheet);
    void reallyGetInfoForSelectedFileItems();
    void doSaveShortcut();
    // Writes the shortcut file of the shown folder; false (and a sheet) when it cannot.
    bool saveShortcutToFile(const std::string& file, bool includeUsername);
    std::string suggestedShortcutFileName() const;
    std::shared_ptr<TAShortcut> makeShortcutIncludingUsername(bool includeUsername) const;
    void addToFavorites();
    // The table's context menu (the caller owns it); its items are the view's actions.
    QMenu* contextMenu();

private:
    TAFilesViewController& view_;
    std::vector<std::string> pendingPaths_;
    std::string pendingFolder_;
};
