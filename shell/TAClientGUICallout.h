// The application's prompts for transfers. A download or upload whose
// top-level folders already exist (colliding folders), or whose resume
// comparison found items that differ on both sides (conflicts), asks its
// callout; this one answers from the task's preset when it has one and
// otherwise shows the colliding-folder sheet or the conflict window, and
// later hands the user's choice to the task as one of its callout
// operations. Nothing waits for the user: a prompt returns at once, and
// the answer comes on the main thread.
//
// A prompt the user dismisses without choosing (its window closed, Escape)
// cancels the transfer: the task never waits on a question nobody sees.
//
// A callout lives from its question until the answer is delivered (it
// holds itself and its task meanwhile). The application's services install
// factory() as the transfers' callout. Prompts are made on the main thread;
// promptForConflictResolution may be called on any thread, a download's on
// its connection's I/O thread, which runs no Qt event loop: so a callout
// belongs to the main thread from its construction on (the signals of its
// sheet and panel are delivered there), and is deleted there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "tasks/TAGUICallout.h"

class QWidget;
#include <QFileDialog>
class TAConflictResolutionWindowController;

inline constexpr const char* TAResumeFolderTransferSheetDisplayedNotification =
    "TAResumeFolderTransferSheetDisplayedNotification";
inline constexpr const char* TAConflictResolutionWindowDisplayedNotification =
    "TAConflictResolutionWindowDisplayedNotification";

class TAClientGUICallout : public QObject, public TAGUICallout, public std::enable_shared_from_this<TAClientGUICallout> {
    Q_OBJECT
public:
    TAClientGUICallout();
    // Makes callouts that belong to the main thread whatever thread asks,
    // and are deleted on it.
    static TAGUICallout::Factory factory();

    void promptForCollidingFolders(const std::vector<std::string>& paths, const std::shared_ptr<TATask>& task) override;
    void promptForConflictResolution(const Conflicts& conflicts, const std::shared_ptr<TATask>& task) override;
    bool shouldRequestTransferSize() const override { return true; }

    // The body of the colliding-folder sheet.
    static std::string collidingFoldersText(bool download, const std::vector<std::string>& paths);

    Q_INVOKABLE void handleCollidingFolderPromptResult(QObject* sheet);
    void mainThreadPromptForConflictResolution(const Conflicts& conflicts);
    void handleConflictResolutionPromptResult(TAConflictResolutionWindowController& window);
    void chooseNewDownloadDirectory();
    void chooseNewUploadDirectory();
    // The window the task was started from while it is visible, else nullptr.
    QWidget* taskWindow() const;
    // Moves each local conflicting item to the Trash.
    void moveLocalConflictingItemsToTrash(const Conflicts& conflicts);

    // The open folder panel of a new download location, if any.
    QFileDialog* newLocationPanel() const { return panel_; }

private:
    TAGUICalloutProtocol* answer() const;
    void keepAlive() { self_ = shared_from_this(); }
    // Drops the task and, once the current event is done, the callout.
    void finish();

    std::shared_ptr<TAClientGUICallout> self_;
    QPointer<QFileDialog> panel_;
};
