// The embeddable metadata search view: a stack of criterion rows, a scope
// pop-up, a status line with a Search/Stop button and a results area, in a
// split view whose parts are "scope", "criteria", "status", "results" and
// "footer". Search collects one predicate per row and the chosen scope and
// either runs a local query, shown in the default results view, or lets
// the delegate run the search its own way (the files view hands it to the
// remote agent). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QPalette>

#include "foundation/PlistValue.h"
#include "interface-kit/OrrowfellSearchCriterionViewController.h"
#include "interface-kit/OrrowfellSearchQuery.h"
#include "interface-kit/OrrowfellSearchResultsViewController.h"
#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSViewController.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class OrrowfellSearchViewController;

// The hooks by which a delegate takes over Search and Stop. Both answer
// yes to let the view run (or stop) its own local search.
class OrrowfellSearchViewControllerDelegate {
public:
    virtual ~OrrowfellSearchViewControllerDelegate() = default;
    virtual bool searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* view,
                                                                        OrrowfellSearchQuery* query) = 0;
    virtual bool searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* view,
                                                                      OrrowfellSearchQuery* query) = 0;
};

class OrrowfellSearchScopeViewController : public QSViewController {
    Q_OBJECT
public:
    // One scope: the selected entry's.
    std::vector<std::string> scopes() const;
    void setCustomScopeName(const std::string& name, const std::string& identifier);
    void selectScopeWithIdentifier(const std::string& identifier);
    // Receives the scope controller when the scope changes or Save is pressed.
    void setTarget(QObject* target, const char* scopeChangeAction, const char* saveAction);
    void setScopeMenuEnabled(bool enabled);
    QComboBox* scopePopup() const { return scopePopup_; }

    void awakeFromNib() override;

public slots:
    void doScopeChange();
    void doSaveSearch();

private:
    QComboBox* scopePopup_ = nullptr;
    std::string customScopeIdentifier_, customScopeName_;
    QPointer<QObject> target_;
    std::string scopeChangeAction_, saveAction_;
};

class OrrowfellSearchStatusViewController : public QSViewController {
    Q_OBJECT
public:
    void setStatusMessage(const std::string& message);
    std::string statusMessage() const;
    void setSearchInProgress(bool inProgress);
    bool searchInProgress() const { return searchInProgress_; }
    void setCurrentItemCount(long long count) { currentItemCount_ = count; }
    // The button's receiver and its two actions (invokable `void f(QObject*)`).
    void setTarget(QObject* target) { target_ = target; }
    void setSearchAction(std::string action) { searchAction_ = std::move(action); }
    void setStopAction(std::string action) { stopAction_ = std::move(action); }
    QPushButton* searchStopButton() const { return searchStopButton_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }

    void awakeFromNib() override;

public slots:
    void doSearchButtonAction();

private:
    QProgressBar* progressIndicator_ = nullptr;
    QLabel* statusMessageField_ = nullptr;
    QPushButton* searchStopButton_ = nullptr;
    long long currentItemCount_ = 0;
    QPointer<QObject> target_;
    std::string searchAction_, stopAction_;
    bool searchInProgress_ = false;
};

// The criteria part's rows stacked from the bottom up, in the kit's
// coordinates: the frames (top row first) and the stack's height.
struct OrrowfellCriteriaLayout {
    std::vector<QSRect> rowFrames;
    double height = 0;
};
OrrowfellCriteriaLayout orrowfellLayoutCriteria(double width, const std::vector<double>& rowHeights);
// The stripe of the row at `index` (0 at the top), from the palette.
QColor orrowfellCriterionStripeColor(std::size_t index, const QPalette& palette = QApplication::palette());

class OrrowfellSearchViewController : public QSViewController, public OrrowfellSearchCriterionDelegate {
    Q_OBJECT
public:
    ~OrrowfellSearchViewController() override;

    // "Search complete. Found N items.", for every search that finishes (a
    // remote search's listing says it too).
    static std::string searchCompleteMessage(std::size_t count);

    std::vector<TAPredicate::Ptr> predicates() const;
    std::vector<std::string> scopes() const;
    std::vector<OrrowfellSearchProperty> searchProperties() const;
    std::size_t criterionCount() const { return criterionViewControllers_.size(); }
    const std::vector<std::unique_ptr<OrrowfellSearchCriterionViewController>>& criterionViewControllers() const {
        return criterionViewControllers_;
    }

    OrrowfellSearchCriterionViewController* addCriterionForPropertyName(const std::string& name,
                                                                       OrrowfellSearchCriterionViewController* after);
    void removeCriterionViewController(OrrowfellSearchCriterionViewController* row);
    void doAddCriterion(OrrowfellSearchCriterionViewController* row) override;
    void doRemoveCriterion(OrrowfellSearchCriterionViewController* row) override;
    void layoutCriterionViews();

    void performSearch();
    void performStop();
    const std::shared_ptr<QSSpotlightQuery>& currentSearch() const { return currentSearch_; }
    // The running local search's results, or none.
    OrrowfellSearchResultItem::Batch results() const;

    void setStatusMessage(const std::string& message);
    void setSearchInProgress(bool inProgress);
    void setScopeVisibility(bool visible);
    void setCustomScopeName(const std::string& name, const std::string& identifier);
    void selectScopeWithIdentifier(const std::string& identifier);
    void setCustomResultsView(QWidget* view);
    void collapseFooterSubview();

    OrrowfellSearchScopeViewController* searchScopeViewController() const { return scope_.get(); }
    void setSearchScopeViewController(std::unique_ptr<OrrowfellSearchScopeViewController> controller);
    OrrowfellSearchStatusViewController* searchStatusViewController() const { return status_.get(); }
    void setSearchStatusViewController(std::unique_ptr<OrrowfellSearchStatusViewController> controller);
    OrrowfellSearchResultsViewController* resultsViewController() const { return results_.get(); }

    QSplitter* mainSplitView() const { return split_; }
    // The split view's part of that identifier, or null.
    QWidget* splitPart(const char* identifier) const;
    double viewHeightExcludingContentView() const;

    PlistDictionary persistenceProperties() const;
    void restoreFromPersistenceProperties(const PlistDictionary& properties);
    void makeFirstResponderAsAppropriateForFirstDisplay();
    void debugLogSearchViewGUI() const;

    void awakeFromNib() override;

    // Loads the nib, then makes and installs the scope, status and results views.
    bool init() override;

public slots:
    void doSearchButtonAction(QObject* sender = nullptr);
    void doStopButtonAction(QObject* sender = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleQueryNotification(const std::string& name);
    OrrowfellSearchViewControllerDelegate* searchDelegate() const;
    void installPartView(QWidget* view, const char* part);

    QSplitter* split_ = nullptr;
    QWidget* criteriaEnclosure_ = nullptr;
    QWidget* criteriaAestheticBox_ = nullptr;
    std::vector<std::unique_ptr<OrrowfellSearchCriterionViewController>> criterionViewControllers_;
    std::unique_ptr<OrrowfellSearchScopeViewController> scope_;
    std::unique_ptr<OrrowfellSearchStatusViewController> status_;
    std::unique_ptr<QSViewController> searchFooterViewController_;
    std::shared_ptr<QSSpotlightQuery> currentSearch_;
    std::unique_ptr<OrrowfellSearchResultsViewController> results_;
    QPointer<QWidget> customResultsView_;
};
