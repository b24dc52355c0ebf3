/*
 * Runs the search view: a scope pop-up, a stack of criterion rows, a status line with one
 * Search/Stop button, and a results area, each placed in a named part of a splitter. Pressing
 * Search gathers predicates from the rows and scopes from the pop-up, asks the delegate, then
 * creates a query that both this controller and the results controller observe. The query's
 * notifications drive the status line and the busy state. Rows can be added, removed, saved to a
 * property list and restored, and each such change needs a new layout of the stack. currentSearch_
 * holds the latest search until it is stopped or replaced.
 */
#include "interface-kit/OrrowfellSearchViewController.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowAdditions.h"
#include "interface-kit/QSWindowRegistry.h"

// --- Scope -------------------------------------------------------------------

void OrrowfellSearchScopeViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    scopePopup_ = outlet<QComboBox>("scopePopup");
    if (auto* save = outlet<QPushButton>("saveButton")) {
        connect(save, &QPushButton::clicked, this, &OrrowfellSearchScopeViewController::doSaveSearch);
        save->hide();  // until a target takes the save action
    }
    if (!scopePopup_) return;
    qsConvertTo20PixelSpotlightThemedPopup(scopePopup_);
    // The positions matter: scopes() reads 0 as the computer, 1 as home and 2 as the custom
    // folder, so anything already in the pop-up must go first.
    scopePopup_->clear();
    scopePopup_->addItem(tr("Computer"), QString(NSMetadataQueryLocalComputerScope));
    scopePopup_->addItem(tr("Home"), QString(NSMetadataQueryUserHomeScope));
    // QComboBox sends activated only for a choice by the user, so selecting a scope from code does
    // not trigger the scope change action.
    connect(scopePopup_, &QComboBox::activated, this, &OrrowfellSearchScopeViewController::doScopeChange);
}

// Returns exactly one scope. Without a pop-up, or with nothing selected (index -1), it falls back
// to the whole computer.
std::vector<std::string> OrrowfellSearchScopeViewController::scopes() const {
    std::string scope = NSMetadataQueryLocalComputerScope;
    int index = scopePopup_ ? scopePopup_->currentIndex() : 0;
    if (index == 1) scope = NSMetadataQueryUserHomeScope;
    if (index == 2) scope = customScopeIdentifier_;
    VLOG_DEBUG("spotlight scope: %@: ", scope);
    return {scope};
}

void OrrowfellSearchScopeViewController::setCustomScopeName(const std::string& name, const std::string& identifier) {
    customScopeName_ = name;
    customScopeIdentifier_ = identifier;
    if (!scopePopup_) return;
    // There is room for one custom scope. The first call adds it as the third entry; later calls
    // rewrite that entry in place, so the user's selection stays where it is.
    if (scopePopup_->count() < 3) {
        scopePopup_->addItem(QString::fromStdString(name), QString::fromStdString(identifier));
    } else {
        scopePopup_->setItemText(2, QString::fromStdString(name));
        scopePopup_->setItemData(2, QString::fromStdString(identifier));
    }
}

// The custom entry matches only by the identifier stored with it. An unknown identifier leaves the
// selection unchanged and is logged.
void OrrowfellSearchScopeViewController::selectScopeWithIdentifier(const std::string& identifier) {
    if (!scopePopup_) return;
    if (identifier == NSMetadataQueryLocalComputerScope) {
        scopePopup_->setCurrentIndex(0);
    } else if (identifier == NSMetadataQueryUserHomeScope) {
        scopePopup_->setCurrentIndex(1);
    } else if (scopePopup_->count() > 2 && scopePopup_->itemData(2).toString().toStdString() == identifier) {
        scopePopup_->setCurrentIndex(2);
    } else {
        VLOG_DEBUG("OrrowfellSearchScopeViewController: no scope with identifier %@", identifier);
    }
}

// Null action names become empty strings, which the senders below treat as no action. Save shows
// only if there is a target, a save action and a target that responds to it, so calling this again
// with a null target hides it.
void OrrowfellSearchScopeViewController::setTarget(QObject* target, const char* scopeChangeAction,
                                                   const char* saveAction) {
    target_ = target;
    scopeChangeAction_ = scopeChangeAction ? scopeChangeAction : "";
    saveAction_ = saveAction ? saveAction : "";
    // Save is offered only where something saves.
    if (auto* save = outlet<QPushButton>("saveButton"))
        save->setVisible(target && !saveAction_.empty() && QSResponderChain::respondsToAction(target, saveAction_));
}

void OrrowfellSearchScopeViewController::setScopeMenuEnabled(bool enabled) {
    if (scopePopup_) scopePopup_->setEnabled(enabled);
}

void OrrowfellSearchScopeViewController::doScopeChange() {
    if (target_ && !scopeChangeAction_.empty()) QSResponderChain::sendAction(scopeChangeAction_, target_, this);
}

void OrrowfellSearchScopeViewController::doSaveSearch() {
    if (target_ && !saveAction_.empty()) QSResponderChain::sendAction(saveAction_, target_, this);
}

// --- Status ------------------------------------------------------------------

void OrrowfellSearchStatusViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    progressIndicator_ = outlet<QProgressBar>("progressIndicator");
    statusMessageField_ = outlet<QLabel>("statusMessageField");
    searchStopButton_ = outlet<QPushButton>("searchStopButton");
    if (searchStopButton_)
        connect(searchStopButton_, &QPushButton::clicked, this, &OrrowfellSearchStatusViewController::doSearchButtonAction);
    // Going through the setter gives the indicator and the button their idle look from the start.
    setSearchInProgress(false);
}

void OrrowfellSearchStatusViewController::setStatusMessage(const std::string& message) {
    if (statusMessageField_) statusMessageField_->setText(QString::fromStdString(message));
}

std::string OrrowfellSearchStatusViewController::statusMessage() const {
    return statusMessageField_ ? statusMessageField_->text().toStdString() : std::string();
}

// The flag is recorded even when widgets are missing. It decides both how the button looks and
// which action doSearchButtonAction sends, so the two must change together here.
void OrrowfellSearchStatusViewController::setSearchInProgress(bool inProgress) {
    searchInProgress_ = inProgress;
    if (progressIndicator_) {
        // A busy indicator spins while its range is empty.
        progressIndicator_->setRange(0, inProgress ? 0 : 1);
        progressIndicator_->setVisible(inProgress);
    }
    if (searchStopButton_) {
        searchStopButton_->setText(inProgress ? tr("Stop") : tr("Search"));
        // Return presses Search, never Stop.
        searchStopButton_->setDefault(!inProgress);
        searchStopButton_->setAutoDefault(!inProgress);
    }
}

// One button serves both actions; the state at the moment of the click picks which. With no target
// or no action name the click does nothing.
void OrrowfellSearchStatusViewController::doSearchButtonAction() {
    const std::string& action = searchInProgress_ ? stopAction_ : searchAction_;
    if (target_ && !action.empty()) QSResponderChain::sendAction(action, target_, this);
}

// --- Layout ------------------------------------------------------------------

OrrowfellCriteriaLayout orrowfellLayoutCriteria(double width, const std::vector<double>& rowHeights) {
    // Stacks the rows in bottom-up coordinates, so the first row gets the largest y. Heights 24,
    // 30 and 24 put row 2 at 0, row 1 at 24 and row 0 at 54, with a total height of 78.
    OrrowfellCriteriaLayout layout;
    layout.rowFrames.resize(rowHeights.size());
    double y = 0;
    // Testing before decrementing lets the unsigned index run from the last row down to 0 without
    // wrapping. With no rows the loop is skipped and the height is 0.
    for (std::size_t i = rowHeights.size(); i-- > 0;) {
        layout.rowFrames[i] = QSRect{0, y, width, rowHeights[i]};
        y += rowHeights[i];
    }
    layout.height = y;
    return layout;
}

QColor orrowfellCriterionStripeColor(std::size_t index, const QPalette& palette) {
    // The selection colour washed into the base colour, lighter and darker
    // by turns: readable with light and dark palettes alike.
    const QColor base = palette.color(QPalette::Base), tint = palette.color(QPalette::Highlight);
    // Even rows take 10 percent of the highlight colour, odd rows 20. A base channel of 1.0 with a
    // highlight channel of 0 gives 0.9 and 0.8.
    const double share = index % 2 == 0 ? 0.10 : 0.20;
    return QColor::fromRgbF(float(base.redF() * (1 - share) + tint.redF() * share),
                            float(base.greenF() * (1 - share) + tint.greenF() * share),
                            float(base.blueF() * (1 - share) + tint.blueF() * share), 1.0f);
}

// --- Search view -------------------------------------------------------------

bool OrrowfellSearchViewController::init() {
    // Builds the view and its three helper controllers. Scope and status are required and their
    // absence fails the whole init; the results controller may be missing, and the later code
    // checks for that.
    if (!QSViewController::init()) return false;
    auto scope = QSViewController::controller<OrrowfellSearchScopeViewController>();
    auto status = QSViewController::controller<OrrowfellSearchStatusViewController>();
    if (!scope || !status) return false;
    // The setters raise if their splitter part cannot be found, so split_ must already have been
    // set by awakeFromNib.
    setSearchScopeViewController(std::move(scope));
    setSearchStatusViewController(std::move(status));
    status_->setTarget(this);
    // Actions are sent by name, so these strings must match the method names of this class. A
    // renamed method would leave the button without effect.
    status_->setSearchAction("doSearchButtonAction");
    status_->setStopAction("doStopButtonAction");
    results_ = QSViewController::controller<OrrowfellSearchResultsViewController>();
    if (results_ && results_->view()) installPartView(results_->view(), "results");
    setMinimumViewSize({520, 280});
    return true;
}

OrrowfellSearchViewController::~OrrowfellSearchViewController() {
    VLOG_DEBUG("deallocating %@", description());
    // The callbacks capture this, so they must be gone before the members they use are torn down.
    QSNotificationCenter::defaultCenter().removeObserver(this);
    criterionViewControllers_.clear();
    // A local search still running goes on to its end without observers.
    currentSearch_.reset();
}

void OrrowfellSearchViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    split_ = outlet<QSplitter>("mainSplitView");
    criteriaEnclosure_ = outlet<QWidget>("criteriaEnclosure");
    criteriaAestheticBox_ = outlet<QWidget>("criteriaAestheticBox");
    // The rows follow the part's width as the window resizes.
    if (QWidget* part = splitPart("criteria")) part->installEventFilter(this);
}

// Watches the criteria part for two things: Return or Enter, which starts a search, and a changed
// width, which lays the rows out again.
bool OrrowfellSearchViewController::eventFilter(QObject* watched, QEvent* event) {
    // Return in a criterion's field (which passes it on to its parents) starts the search.
    if (event->type() == QEvent::KeyPress && watched == splitPart("criteria")) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // During a search the key is still consumed but starts nothing, so Return cannot
            // restart a running search.
            if (!status_ || !status_->searchInProgress()) doSearchButtonAction();
            return true;
        }
    }
    if (event->type() == QEvent::Resize && watched == splitPart("criteria")) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // Only the width counts. layoutCriterionViews sets the part's height itself, and reacting
        // to that resize would start another layout.
        if (resize->size().width() != resize->oldSize().width()) layoutCriterionViews();
    }
    return QSViewController::eventFilter(watched, event);
}

// Parts are found by object name, so the names in the interface description must stay as they are.
// The result is null for an unknown name and before split_ is set.
QWidget* OrrowfellSearchViewController::splitPart(const char* identifier) const {
    if (!split_) return nullptr;
    for (int i = 0; i < split_->count(); ++i)
        if (split_->widget(i)->objectName() == QLatin1String(identifier)) return split_->widget(i);
    return nullptr;
}

void OrrowfellSearchViewController::installPartView(QWidget* view, const char* part) {
    QWidget* enclosure = splitPart(part);
    if (!enclosure) return;
    // The layout is made on first use and kept, so a view installed later joins the same one.
    // Adding the view also makes the enclosure its parent.
    if (!enclosure->layout()) {
        auto* layout = new QVBoxLayout(enclosure);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    view->setGeometry(enclosure->rect());
    enclosure->layout()->addWidget(view);
    view->show();
}

void OrrowfellSearchViewController::setSearchScopeViewController(
    std::unique_ptr<OrrowfellSearchScopeViewController> controller) {
    // The old view leaves the part before the assignment destroys its controller.
    if (scope_) scope_->removeView();
    scope_ = std::move(controller);
    if (!splitPart("scope")) TA_RAISE("unable to locate scope enclosure view");
    if (scope_ && scope_->view()) installPartView(scope_->view(), "scope");
}

void OrrowfellSearchViewController::setSearchStatusViewController(
    std::unique_ptr<OrrowfellSearchStatusViewController> controller) {
    if (status_) status_->removeView();
    status_ = std::move(controller);
    if (!splitPart("status")) TA_RAISE("unable to locate status enclosure view");
    if (status_ && status_->view()) installPartView(status_->view(), "status");
}

// Null for no delegate and also for one that lacks this interface. Callers take null as consent to
// the default behaviour.
OrrowfellSearchViewControllerDelegate* OrrowfellSearchViewController::searchDelegate() const {
    return dynamic_cast<OrrowfellSearchViewControllerDelegate*>(delegate());
}

// A row that yields no predicate is left out, so an empty result means there is nothing to search
// for.
std::vector<TAPredicate::Ptr> OrrowfellSearchViewController::predicates() const {
    std::vector<TAPredicate::Ptr> out;
    for (const auto& row : criterionViewControllers_)
        if (auto p = row->predicate()) out.push_back(std::move(p));
    return out;
}

std::vector<std::string> OrrowfellSearchViewController::scopes() const {
    return scope_ ? scope_->scopes() : std::vector<std::string>{};
}

std::vector<OrrowfellSearchProperty> OrrowfellSearchViewController::searchProperties() const {
    std::vector<OrrowfellSearchProperty> out;
    for (const auto& row : criterionViewControllers_)
        if (auto p = row->searchProperty()) out.push_back(std::move(*p));
    return out;
}

// Inserts a row after the given one: with rows A, B and C and after set to A, the order becomes A,
// new, B, C. A null or unknown row appends at the end. The views are not arranged here; the caller
// follows up with layoutCriterionViews, once for several rows if need be.
OrrowfellSearchCriterionViewController* OrrowfellSearchViewController::addCriterionForPropertyName(
    const std::string& name, OrrowfellSearchCriterionViewController* after) {
    auto row = QSViewController::controller<OrrowfellSearchCriterionViewController>();
    if (!row) return nullptr;
    row->setDelegate(this);
    row->selectSearchPropertyWithName(name);
    // Taken before the move below: the vector takes over the ownership, while the object stays at
    // the same address.
    auto* added = row.get();
    auto at = std::find_if(criterionViewControllers_.begin(), criterionViewControllers_.end(),
                           [after](const auto& r) { return r.get() == after; });
    criterionViewControllers_.insert(at == criterionViewControllers_.end() ? at : at + 1, std::move(row));
    return added;
}

// Takes a row out of the list; a row that is not in it is ignored. As with adding, the caller lays
// out the rest.
void OrrowfellSearchViewController::removeCriterionViewController(OrrowfellSearchCriterionViewController* row) {
    auto it = std::find_if(criterionViewControllers_.begin(), criterionViewControllers_.end(),
                           [row](const auto& r) { return r.get() == row; });
    if (it == criterionViewControllers_.end()) return;
    // The controller lives on until the event ends, so its view is hidden and detached now and
    // disappears at once.
    if (QWidget* v = (*it)->view()) {
        v->hide();
        v->setParent(nullptr);
    }
    // The row's own button is still delivering its click: let it go when the event ends.
    qsReleaseAtEndOfEvent(std::shared_ptr<OrrowfellSearchCriterionViewController>(std::move(*it)));
    criterionViewControllers_.erase(it);
}

void OrrowfellSearchViewController::doAddCriterion(OrrowfellSearchCriterionViewController* row) {
    const auto& defaults = OrrowfellSearchConfiguration::sharedConfiguration().defaultAvailableSearchPropertyNames();
    if (defaults.empty()) return;
    // Picks the first default property that no row uses yet: with defaults A, B and C and rows for
    // A and C, it is B. If all are in use, the first default is used again.
    std::string chosen = defaults.front();
    for (const auto& name : defaults) {
        bool used = std::any_of(criterionViewControllers_.begin(), criterionViewControllers_.end(), [&](const auto& r) {
            auto p = r->searchProperty();
            return p && p->name == name;
        });
        if (!used) {
            chosen = name;
            break;
        }
    }
    addCriterionForPropertyName(chosen, row);
    layoutCriterionViews();
}

void OrrowfellSearchViewController::doRemoveCriterion(OrrowfellSearchCriterionViewController* row) {
    // At least one row stays, so there is always a row whose buttons can add another.
    if (criterionViewControllers_.size() < 2) {
        QApplication::beep();
        return;
    }
    removeCriterionViewController(row);
    layoutCriterionViews();
}

// Rebuilds the whole stack from the list of rows. It must run after rows are added or removed and
// when the part's width changes.
void OrrowfellSearchViewController::layoutCriterionViews() {
    QWidget* part = splitPart("criteria");
    if (!part || !criteriaEnclosure_) return;
    // Detaching every view first lets the loop below attach them again in list order, which the
    // tab order depends on.
    for (const auto& row : criterionViewControllers_)
        if (row->view()) row->view()->setParent(nullptr);
    std::vector<double> heights;
    // A row without a view still gets an entry of height 0, so the heights and frames keep the
    // same indexes as the rows.
    for (const auto& row : criterionViewControllers_)
        heights.push_back(row->view() ? row->view()->height() : 0);
    double width = part->width();
    OrrowfellCriteriaLayout layout = orrowfellLayoutCriteria(width, heights);
    QRect reference(0, 0, int(width), int(layout.height));
    criteriaEnclosure_->setGeometry(reference);
    if (criteriaAestheticBox_) {
        criteriaAestheticBox_->setContentsMargins(0, 0, 0, 0);
        criteriaAestheticBox_->setGeometry(0, 0, int(width), int(layout.height));
    }
    double previous = part->height();
    VLOG_DEBUG("FIXME: We need to calculate whether or not the window needs to grow to accomodate the search criteria "
               "here. Vertical adjustment is: %f",
               layout.height - previous);
    // The part is exactly as high as its rows: the divider cannot move it.
    part->setFixedHeight(int(layout.height));
    // Added top to bottom, so the rows' fields also follow one another in
    // the tab order top to bottom.
    for (std::size_t i = 0; i < criterionViewControllers_.size(); ++i) {
        auto& row = criterionViewControllers_[i];
        // The colour depends on the position, so it is set at each layout; an inserted or removed
        // row shifts the stripes below it.
        row->setBackgroundColor(orrowfellCriterionStripeColor(i, part->palette()));
        if (QWidget* v = row->view()) {
            v->setParent(criteriaEnclosure_);
            // The frames are bottom-up, while Qt counts from the top. The conversion is made
            // against the rectangle of the whole stack.
            v->setGeometry(qsToQtRect(layout.rowFrames[i], reference));
            v->show();
        }
    }
    part->update();
    qsFitSplitterToFixedParts(split_);
}

// Starts a search from what is entered now. Without a valid criterion it shows a sheet and leaves
// any earlier search untouched.
void OrrowfellSearchViewController::doSearchButtonAction(QObject*) {
    if (QWidget* focus = QApplication::focusWidget(); focus && view() && view()->isAncestorOf(focus))
        focus->clearFocus();  // ends editing, so the last typed value counts
    // Read only after the focus was cleared, or the field being edited could still report its old
    // value. This list serves the check and the log; performSearch gathers the predicates afresh.
    auto found = predicates();
    if (found.empty()) {
        auto sheet = QSSheet::infoSheet();
        sheet->setHeading("Please enter some search criteria.");
        sheet->setBody("No valid search criteria was specified. Please enter some search criteria, and then press "
                       "Search.");
        sheet->setHostWindow(view() ? view()->window() : nullptr);
        sheet->showSheet();
        return;
    }
    auto* d = searchDelegate();
    // The delegate can refuse the default search by returning false. Without a delegate the search
    // simply runs.
    if (!d || d->searchViewControllerShouldPerformDefaultSearchForQuery(this, nullptr)) performSearch();
    if (!d) {
        std::string text;
        for (const auto& p : found) text += p->predicateFormat() + "\n";
        VLOG_DEBUG("OrrowfellSearchViewController generated the following predicates:\n%@", text);
    }
}

void OrrowfellSearchViewController::doStopButtonAction(QObject*) {
    // A delegate that answers false takes over the stop, and neither the query nor the status is
    // touched here.
    if (auto* d = searchDelegate(); d && !d->searchViewControllerShouldPerformDefaultStopForQuery(this, nullptr))
        return;
    performStop();
}

void OrrowfellSearchViewController::performSearch() {
    // A finished search also stays in currentSearch_, so results() can still answer. It goes
    // through performStop as well, which removes its observer before the new query takes its
    // place.
    if (currentSearch_) performStop();
    // A QSSpotlightQuery raises on a second start, so each search makes a new one.
    currentSearch_ = OrrowfellSearchQuery::queryWithPredicates<QSSpotlightQuery>(predicates(), scopes());
    // The order matters: both observers are in place before start, so neither the start
    // notification nor the first batch is missed.
    QSNotificationCenter::defaultCenter().addObserver(this, "", currentSearch_.get(),
                                                      [this](const QSNotification& n) { handleQueryNotification(n.name); });
    if (results_) results_->setQuery(currentSearch_);
    currentSearch_->start();
}

// Ends the current search and lets go of it; without one it does nothing. The results controller
// holds its own reference to the query, so the rows found so far stay visible.
void OrrowfellSearchViewController::performStop() {
    if (!currentSearch_) return;
    // The worker posts its stop notification later. Unobserved by then, it cannot report the stop
    // twice or overwrite the status of a search started meanwhile.
    QSNotificationCenter::defaultCenter().removeObserver(this, "", currentSearch_.get());
    currentSearch_->stop();
    // The status line reports the stop at once, with the count so far.
    handleQueryNotification(OrrowfellSearchQueryDidStopNotification);
    // Released only after the status call above, which reads the item count from it.
    currentSearch_.reset();
}

std::string OrrowfellSearchViewController::searchCompleteMessage(std::size_t n) {
    // The number is used twice: once to choose the plural form of the translation, once as the
    // text that replaces %1.
    return tr("Search complete. Found %1 item(s).", nullptr, qsPluralOf(n)).arg(qsCountText(n)).toStdString();
}

// Turns a notification name into the status line and the busy state. It is also called directly by
// performStop, with currentSearch_ still set so that the count is right.
void OrrowfellSearchViewController::handleQueryNotification(const std::string& name) {
    std::size_t n = currentSearch_ ? currentSearch_->results().size() : 0;
    const QString count = qsCountText(n);
    const int forms = qsPluralOf(n);
    if (status_) status_->setCurrentItemCount(static_cast<long long>(n));
    if (name == OrrowfellSearchQueryDidFinishNotification) {
        setStatusMessage(searchCompleteMessage(n));
        setSearchInProgress(false);
    } else if (name == OrrowfellSearchQueryDidStopNotification) {
        setStatusMessage(tr("Search stopped. Found %1 item(s) before stopping.", nullptr, forms).arg(count).toStdString());
        setSearchInProgress(false);
    } else {
        // Anything but finish and stop counts as still searching. A new batch is logged here too,
        // yet it moves the count on, since the query appends the items before it notifies.
        if (name != OrrowfellSearchQueryDidStartNotification && name != OrrowfellSearchQueryDidUpdateNotification)
            VLOG_DEBUG("%@ will ignore %@", description(), name);
        setStatusMessage(tr("Searching... found %1 item(s) so far.", nullptr, forms).arg(count).toStdString());
        setSearchInProgress(true);
    }
}

// Returns a copy. It is empty before the first search and after a stop, even though the outline
// may still show rows.
OrrowfellSearchResultItem::Batch OrrowfellSearchViewController::results() const {
    return currentSearch_ ? currentSearch_->results() : OrrowfellSearchResultItem::Batch{};
}

void OrrowfellSearchViewController::setStatusMessage(const std::string& message) {
    if (status_) status_->setStatusMessage(message);
}

void OrrowfellSearchViewController::setSearchInProgress(bool inProgress) {
    if (status_) status_->setSearchInProgress(inProgress);
}

// Hides only the part. The scope controller stays, and its selection still applies to searches.
void OrrowfellSearchViewController::setScopeVisibility(bool visible) {
    if (QWidget* part = splitPart("scope")) part->setVisible(visible);
}

void OrrowfellSearchViewController::setCustomScopeName(const std::string& name, const std::string& identifier) {
    if (scope_) scope_->setCustomScopeName(name, identifier);
}

void OrrowfellSearchViewController::selectScopeWithIdentifier(const std::string& identifier) {
    if (scope_) scope_->selectScopeWithIdentifier(identifier);
}

// Replaces the default results view for good: a second call raises. The view must not be null.
// Without a results part the call has no effect.
void OrrowfellSearchViewController::setCustomResultsView(QWidget* custom) {
    QWidget* part = splitPart("results");
    if (!part) return;
    if (customResultsView_) TA_RAISE("illegal call to -setCustomResultsView when there already is one");
    // Only the default view is taken out. Its controller stays in results_ and still receives each
    // new query.
    if (results_ && results_->view() && results_->view()->parentWidget() == part) {
        results_->view()->hide();
        results_->view()->setParent(nullptr);
    }
    customResultsView_ = custom;
    installPartView(custom, "results");
}

void OrrowfellSearchViewController::collapseFooterSubview() {
    if (QWidget* part = splitPart("footer")) part->setVisible(false);
}

double OrrowfellSearchViewController::viewHeightExcludingContentView() const {
    QWidget* results = splitPart("results");
    // With a splitter 600 high and a results part of 400 this gives 200, the height the other
    // parts and the dividers need. A missing widget counts as 0.
    double height = (split_ ? split_->height() : 0) - (results ? results->height() : 0);
    VLOG_DEBUG("viewHeightExcludingContentView: %f", height);
    return height;
}

// Saves the rows as two entries: a list of property names, which keeps the row order, and a
// dictionary of user entries keyed by those names. A row without a property is left out; one
// without a user entry saves only its name. restoreFromPersistenceProperties reads the same two
// keys.
PlistDictionary OrrowfellSearchViewController::persistenceProperties() const {
    PlistArray names;
    PlistDictionary entries;
    for (const auto& p : searchProperties()) {
        names.emplace_back(p.name);
        if (p.userEntry) entries[p.name] = *p.userEntry;
    }
    PlistDictionary properties{{"names", names}, {"userEntries", entries}};
    VLOG_DEBUG("persistenceProperties: %@", PlistValue(properties).description());
    return properties;
}

// Replaces all rows with the saved ones. Missing or malformed parts are tolerated: without a list
// of names no rows are made, and a name that is not a string is skipped.
void OrrowfellSearchViewController::restoreFromPersistenceProperties(const PlistDictionary& properties) {
    while (!criterionViewControllers_.empty()) removeCriterionViewController(criterionViewControllers_.back().get());
    auto namesIt = properties.find("names");
    const PlistArray* names = namesIt != properties.end() ? namesIt->second.asArray() : nullptr;
    auto entries = properties.find("userEntries");
    if (names) {
        for (const auto& name : *names) {
            if (!name.asString()) continue;
            // Passing null appends each row, so the saved order is kept.
            auto* row = addCriterionForPropertyName(*name.asString(), nullptr);
            if (!row) continue;
            const PlistValue* entry =
                entries != properties.end() ? entries->second.objectForKey(*name.asString()) : nullptr;
            // A missing entry, or one that is not a dictionary, clears the row's entry, so it
            // starts out blank.
            row->setUserEntry(entry && entry->asDictionary() ? std::optional<PlistDictionary>(*entry->asDictionary())
                                                             : std::nullopt);
        }
    }
    // One layout for all the rows, after the last was added.
    layoutCriterionViews();
    // A restored search runs at once. The check keeps the sheet asking for criteria from appearing
    // when nothing valid was restored.
    if (!predicates().empty()) doSearchButtonAction();
}

void OrrowfellSearchViewController::makeFirstResponderAsAppropriateForFirstDisplay() {
    // The focus goes to the first row, which picks the fitting field itself; without rows it stays
    // where it is.
    if (!criterionViewControllers_.empty()) criterionViewControllers_.front()->makeFirstResponderAsAppropriateForFirstDisplay();
}

void OrrowfellSearchViewController::debugLogSearchViewGUI() const {
    VLOG_DEBUG("VIEW LAYOUT FOR %@:", description());
    if (view()) VLOG_DEBUG("view frame: %@", qsStringFromRect(qsFromQtRect(view()->geometry(), view()->rect())));
    if (split_)
        for (int i = 0; i < split_->count(); ++i)
            VLOG_DEBUG("  part %@: height %d", split_->widget(i)->objectName().toStdString(), split_->widget(i)->height());
    VLOG_DEBUG("viewHeightExcludingContentView: %f", viewHeightExcludingContentView());
}
