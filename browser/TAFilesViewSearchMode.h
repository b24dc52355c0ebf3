// The search mode of one files view: the kit's search view takes the place
// of the path heading, the table moves into its results area and shows
// the results listing, and the searches run on the remote Mac (this is the
// search view's delegate). The view enters it at the path "@search".
//
// Owned by its TAFilesViewController, which outlives it; the table and the
// main view are the controller's. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "interface-kit/OrrowfellSearchViewController.h"

class QWidget;
class TADirectoryListing;
class TAFilesViewController;

class TAFilesViewSearchMode : public QObject, public OrrowfellSearchViewControllerDelegate {
    Q_OBJECT
public:
    explicit TAFilesViewSearchMode(TAFilesViewController& view);
    ~TAFilesViewSearchMode() override;

    bool isOn() const { return on_; }
    const std::shared_ptr<TADirectoryListing>& searchListing() const { return searchListing_; }
    OrrowfellSearchViewController* searchViewController() const { return searchViewController_.get(); }
    // On: the search view in the main view, the table in its results and
    // the results listing in the table; off: the table and heading back.
    void switchToSearchMode(bool on);
    // Focus where a new search starts.
    void makeFirstResponder();
    // The search view shows the results listing's status.
    void updateStatus();
    void spotlightSearchDidEnd();
    // The search view's status line (what the user reads as the heading);
    // none before the search view is made.
    std::optional<QString> statusText() const;
    // The controller's end: a search still running is cancelled, and the
    // search view goes when the main view no longer holds it.
    void cancelSearch();
    void deleteDetachedView();

    bool searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* view,
                                                                OrrowfellSearchQuery* query) override;
    bool searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* view,
                                                              OrrowfellSearchQuery* query) override;

private:
    QWidget* searchResultsHolder();

    TAFilesViewController& view_;
    bool on_ = false;
    std::shared_ptr<TADirectoryListing> searchListing_;
    std::unique_ptr<OrrowfellSearchViewController> searchViewController_;
    QPointer<QWidget> searchResultsHolder_;
};
