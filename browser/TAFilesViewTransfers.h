// The files view's downloads and uploads: Download (with the options panel
// and the warnings before it: invisible items, aliases and links, many
// items), the direct save of a drag, Upload and Upload Folder (the file
// dialog), and the upload of files dropped on the table. Each ends in a
// transfer task of the connection.
//
// A confirmation sheet keeps the items and destination it asks about
// until it ends. Owned by its TAFilesViewController, which outlives it.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "protocol/TAFileItem.h"

class QSSheet;
class TAFilesViewController;
class TATask;

class TAFilesViewTransfers : public QObject {
    Q_OBJECT
public:
    using ItemPtr = std::shared_ptr<TAFileItem>;
    // User defaults of the warnings before a download.
    static constexpr const char* kDownloadThresholdKey = "RDPrefFilesMultipleDownloadConfirmationThreshold";
    static constexpr const char* kDontWarnInvisibleKey = "dontWarnWhenDownloadingInvisibleFiles";
    static constexpr const char* kDontWarnAliasKey = "dontWarnWhenDownloadingAliasOrSymbolicLink";
    static constexpr int kMinDownloadThreshold = 5;
    struct DownloadWarning {
        std::string heading;
        std::string body;
    };

    explicit TAFilesViewTransfers(TAFilesViewController& view) : view_(view) {}

    // Download: the selected items into the preferred folder, or (Option
    // held) into a folder chosen first.
    void downloadButtonPressed();
    void showDownloadOptionsSheetForFileItems(const std::vector<ItemPtr>& items);
    void preflightDownloadFileItems(const std::vector<ItemPtr>& items, const std::optional<std::string>& destination);
    std::vector<DownloadWarning> collectConfirmationWarningsForDownloadingItems(const std::vector<ItemPtr>& items) const;
    std::shared_ptr<QSSheet> showConfirmationSheet(const std::vector<DownloadWarning>& warnings,
                                                   const std::vector<ItemPtr>& items,
                                                   const std::optional<std::string>& destination);
    Q_INVOKABLE void confirmationSheetDidEnd(QObject* sheet);
    // Starts the download into the destination (the preferred download folder without one).
    std::shared_ptr<TATask> downloadFileItems(const std::vector<ItemPtr>& items, const std::optional<std::string>& destination);
    // The folder chosen in the file manager for a direct save: downloads the
    // dragged rows there at once, without warnings.
    std::shared_ptr<TATask> downloadRowsToDirectSaveFolder(const std::vector<int>& rows, const std::string& folder);

    // Upload… and Upload Folder…: the dialog for the shown folder (beeps without one).
    void showUploadSelectionPanelForShownFolder(bool folders);
    // Upload to the folder the sender (a context menu item) carries.
    void uploadToSendersRepresentedObjectPath(QObject* sender);
    void showUploadSelectionPanelForDestinationPath(const std::string& destination, bool folders = false);
    std::shared_ptr<TATask> beginUploadForFiles(const std::vector<std::string>& localPaths, const std::string& destination);

private:
    TAFilesViewController& view_;
    std::vector<ItemPtr> pendingItems_;
    std::optional<std::string> pendingDestination_;
};
