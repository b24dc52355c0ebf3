/*
 * Moves the one table widget between the main view's layout and a holder inside the search view,
 * and gives the table a listing of search results. The search view is made on first entry and kept
 * for later ones, as is the last results listing. The search view then calls back here to start or
 * stop a query; each start makes a fresh listing, shows it and runs the search through it. Leaving
 * the mode takes the widgets out in the opposite direction.
 */
#include "browser/TAFilesViewSearchMode.h"

#include <algorithm>

#include <QVBoxLayout>
#include <QWidget>

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSTextAdditions.h"

TAFilesViewSearchMode::TAFilesViewSearchMode(TAFilesViewController& view) : view_(view) {}

TAFilesViewSearchMode::~TAFilesViewSearchMode() = default;

QWidget* TAFilesViewSearchMode::searchResultsHolder() {
    // The QPointer turns null if Qt deletes the holder along with a parent, and the next call then
    // builds a new one.
    if (!searchResultsHolder_) {
        auto* holder = new QWidget;
        holder->setObjectName("searchResultsHolder");
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        searchResultsHolder_ = holder;
    }
    return searchResultsHolder_;
}

void TAFilesViewSearchMode::switchToSearchMode(bool on) {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (on == on_) return;
    QWidget* main = view_.mainView();
    auto* mainLayout = main ? qobject_cast<QVBoxLayout*>(main->layout()) : nullptr;
    TAFilesTableView* table = view_.tableView();
    // Returns before the flag changes, so a call made without the views leaves the mode as it was.
    if (!main || !mainLayout || !table) return;
    on_ = on;
    if (on) {
        if (!searchViewController_) {
            searchViewController_ = QSViewController::controller<OrrowfellSearchViewController>();
            if (!searchViewController_) {
                // The flag is taken back, since nothing has been moved yet and the view is still
                // in its normal mode.
                on_ = false;
                return;
            }
            searchViewController_->setCustomResultsView(searchResultsHolder());
        }
        auto& search = *searchViewController_;
        // The window grows to the search view's smallest size.
        if (QWidget* w = view_.window(); w && w != main) {
            const QSize minimum(int(search.minimumViewSize().width), int(search.minimumViewSize().height));
            // The shortfall is measured on the main view but added to the window, which may hold
            // more than that view. With a main view of 500 x 300 and a minimum of 640 x 280, the
            // window grows by 140 x 0.
            const QSize grow(std::max(0, minimum.width() - main->width()), std::max(0, minimum.height() - main->height()));
            if (!grow.isNull()) w->resize(w->size() + grow);
            w->setMinimumSize(minimum);
        }
        // Only an empty search gets a first criterion; on a later entry the user's criteria are
        // kept.
        if (search.criterionCount() == 0) search.doAddCriterion(nullptr);
        if (const auto& listing = view_.listing(); listing && listing->path()) {
            search.setCustomScopeName(lastPathComponent(*listing->path()), *listing->path());
            search.selectScopeWithIdentifier(*listing->path());
        }
        search.setDelegate(this);
        view_.heading().pathViewControllerEnclosure()->hide();
        mainLayout->removeWidget(table);
        searchResultsHolder()->layout()->addWidget(table);
        mainLayout->addWidget(search.view(), 1);
        search.view()->show();
        // Qt hides a widget when it gets a new parent, so the table must be shown again after each
        // move.
        table->show();
        search.setSearchInProgress(false);
        search.collapseFooterSubview();
        // An existing results listing is reused, so returning to search mode brings back the last
        // results.
        if (!searchListing_ && view_.connection())
            if (auto cache = TAFilesCache::cacheOf(*view_.connection())) searchListing_ = cache->newSpotlightListing();
        view_.setListing(searchListing_);
        search.setStatusMessage(searchListing_ ? searchListing_->searchStatusMessage() : std::string());
    } else {
        if (searchViewController_) {
            // The search is stopped while its view is still in place, before the widgets are taken
            // apart.
            searchViewController_->doStopButtonAction();
            mainLayout->removeWidget(searchViewController_->view());
            searchViewController_->view()->hide();
            // From here on the main view no longer deletes the search view with its children;
            // deleteDetachedView covers that case.
            searchViewController_->view()->setParent(nullptr);
        }
        searchResultsHolder()->layout()->removeWidget(table);
        mainLayout->addWidget(table, 1);
        table->show();
        view_.heading().pathViewControllerEnclosure()->show();
        if (QWidget* w = view_.window(); w && w != main) w->setMinimumSize(320, 120);
    }
    // Runs after either branch, when the flag and the table's place already match the new mode.
    view_.tableColumns().setupTableView();
}

void TAFilesViewSearchMode::makeFirstResponder() {
    if (searchViewController_) searchViewController_->makeFirstResponderAsAppropriateForFirstDisplay();
}

void TAFilesViewSearchMode::updateStatus() {
    if (searchViewController_ && searchListing_)
        searchViewController_->setStatusMessage(searchListing_->searchStatusMessage());
}

void TAFilesViewSearchMode::spotlightSearchDidEnd() {
    if (!searchViewController_ || !searchListing_) return;
    searchViewController_->setSearchInProgress(false);
    searchViewController_->setStatusMessage(searchListing_->searchStatusMessage());
}

std::optional<QString> TAFilesViewSearchMode::statusText() const {
    if (!searchViewController_ || !searchViewController_->searchStatusViewController()) return std::nullopt;
    return qstr(searchViewController_->searchStatusViewController()->statusMessage());
}

void TAFilesViewSearchMode::cancelSearch() {
    // The member has the base type, so the cast picks out a listing that can be cancelled; with no
    // listing it gives null and nothing happens.
    if (auto* search = dynamic_cast<TASpotlightVirtualDirectoryListing*>(searchListing_.get())) search->cancelSearch();
}

void TAFilesViewSearchMode::deleteDetachedView() {
    // The search view shows the table while in search mode: the table goes with the main view.
    QWidget* main = view_.mainView();
    if (searchViewController_ && searchViewController_->view() && main)
        if (!main->isAncestorOf(searchViewController_->view())) delete searchViewController_->view();
}

// Returns false on every path, as the query is run through the remote listing and not by the kit's
// default search.
bool TAFilesViewSearchMode::searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* view,
                                                                                   OrrowfellSearchQuery*) {
    const auto predicates = view->predicates();
    const auto scopes = view->scopes();
    view->setStatusMessage("Searching...");
    auto cache = view_.connection() ? TAFilesCache::cacheOf(*view_.connection()) : nullptr;
    if (!cache) return false;
    auto listing = cache->newSpotlightListing();
    searchListing_ = listing;
    // The listing is shown before it starts, so the table is already on it when the first results
    // come.
    view_.setListing(listing);
    listing->startWithPredicates(predicates, scopes);
    view->setSearchInProgress(true);
    return false;
}

bool TAFilesViewSearchMode::searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* view,
                                                                                 OrrowfellSearchQuery*) {
    if (auto* search = dynamic_cast<TASpotlightVirtualDirectoryListing*>(searchListing_.get())) {
        search->cancelSearch();
        // Read after the cancel, so the message reflects the stopped search.
        view->setStatusMessage(search->searchStatusMessage());
    }
    view->setSearchInProgress(false);
    return false;
}
