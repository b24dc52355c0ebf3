// The search view over a real temporary tree: rows restored from their
// saved entries search at once, the results outline shows what the walk
// found, a running search stops at once, and a delegate can take over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QtTest/QTest>

#include "foundation/QSFileManager.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/QSNotificationCenter.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/QSColoredView.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::TempDir;

// Sets access and modification time alike. The assertion is fatal only to this helper: on failure
// it returns here and the calling test goes on.
void setModificationTime(const std::string& path, std::time_t when) {
    struct utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Gives each test a fresh view, shown and scoped to an empty temporary folder. Tests fill the
// folder, feed the view saved rows through restoreFromPersistenceProperties, which searches at
// once if a row holds a usable criterion, and then follow the search by its status line.
class SearchViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is shared by the whole process, so it is reset before the controller
        // is created.
        OrrowfellSearchConfiguration::setSharedConfiguration(nullptr);  // the shipped properties
        view = QSViewController::controller<OrrowfellSearchViewController>();
        ASSERT_TRUE(view);
        view->view()->resize(640, 480);
        view->view()->show();
        view->setCustomScopeName("Test", tree.path());
        // A custom scope is identified by its path, so the path just registered also selects it.
        view->selectScopeWithIdentifier(tree.path());
    }
    void TearDown() override {
        // Let a walk still running end before its folder goes.
        if (auto q = view->currentSearch()) {
            // The local shared pointer keeps the query alive while the wait below runs the event
            // loop.
            q->stop();
            EXPECT_TRUE(QTest::qWaitFor([&] { return q->workerHasEnded(); }, 5000));
        }
    }

    std::string status() const { return view->searchStatusViewController()->statusMessage(); }
    // Runs the event loop until the status begins with the prefix, for at most ten seconds. Text
    // already there counts at once, so a new search must be started before the call.
    bool waitForStatusStartingWith(const std::string& prefix) {
        return QTest::qWaitFor([&] { return status().rfind(prefix, 0) == 0; }, 10000);
    }
    // Names are sorted because the walk promises no order. The comparison is by byte, which puts
    // capitals first: "Report-final.pdf" comes before "report-2026.txt". An item without a name
    // would break the dereference.
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& item : view->resultsViewController()->arrangedObjects()) names.push_back(*item->name());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The sheet shown on the view's window, if any.
    QDialog* visibleSheet() const {
        // The search begins at the window because the sheet belongs to it rather than to the view.
        // Hidden dialogs are passed over.
        for (auto* d : view->view()->window()->findChildren<QDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }

    // Declared before the view, so it is destroyed after it: the folder outlives the controller
    // that searches it.
    TempDir tree{"tamo-search-tree"};
    std::unique_ptr<OrrowfellSearchViewController> view;
};

// Two rows must both match. Of the five files, three have "report" in their names whatever the
// case, and the date row then drops the one that is 400 days old.
TEST_F(SearchViewTest, RestoredRowsSearchTheTreeByNameDateAndSize) {
    std::time_t old = std::time(nullptr) - 400 * 86400;
    tree.writeFile("report-2026.txt", std::string(100, 'r'));
    setModificationTime(tree.writeFile("old-report.txt", std::string(100, 'o')), old);
    tree.writeFile("big.bin", std::string(5000, 'b'));
    tree.writeFile("sub/Report-final.pdf", "%PDF");
    tree.writeFile("sub/notes.md", "n");
    // Done after the files inside are written, since creating an entry in a folder renews the
    // folder's own modification time.
    setModificationTime(tree / "sub", old);

    auto* model = view->resultsViewController()->resultsOutlineView()->tableModel();
    // Attached before the search starts, so it checks the model's signals and indexes while rows
    // arrive. Fatal mode aborts the test program at the first inconsistency.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    // The date row spans 3 times 86400 seconds, or three days: files written just now fall inside
    // it and old-report.txt does not.
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"name", "dateModified"}},
         {"userEntries", PlistDictionary{{"name", PlistDictionary{{"searchString", "report"}, {"searchType", 100}}},
                                         {"dateModified", PlistDictionary{{"searchType", 2001},
                                                                          {"selectedTagForSecondaryPopup", 2001},
                                                                          {"durationMultiple", 3},
                                                                          {"durationType", 86400},
                                                                          {"predefinedSearch", 0}}}}}});
    ASSERT_EQ(view->criterionCount(), 2u);
    ASSERT_TRUE(view->currentSearch());  // searched at once
    ASSERT_TRUE(waitForStatusStartingWith("Search complete."));
    EXPECT_EQ(status(), "Search complete. Found 2 items.");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Report-final.pdf", "report-2026.txt"}));
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(view->searchStatusViewController()->searchStopButton()->text(), "Search");
    // The round trip: what was restored must come back in the same row order and with the typed
    // text intact.
    PlistDictionary saved = view->persistenceProperties();
    EXPECT_EQ(saved.at("names"), (PlistArray{"name", "dateModified"}));
    EXPECT_EQ(*saved.at("userEntries").objectForKey("name")->objectForKey("searchString"), PlistValue("report"));

    // By size alone: one item, no plural; the size column reads as people read it.
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"size"}},
         {"userEntries",
          PlistDictionary{{"size", PlistDictionary{{"comparisonType", 2}, {"unitInBytes", 1024}, {"multiple", 1}}}}}});
    ASSERT_TRUE(waitForStatusStartingWith("Search complete."));
    EXPECT_EQ(status(), "Search complete. Found 1 item.");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"big.bin"}));
    // The column is looked up by its title, so the test does not depend on column order. A value
    // of -1 means no such header was found.
    int sizeColumn = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == "Size") sizeColumn = c;
    ASSERT_GE(sizeColumn, 0);
    // The expected text comes from the formatter itself, so this checks that the column uses it
    // and not how sizes are worded.
    EXPECT_EQ(model->index(0, sizeColumn).data().toString().toStdString(), QSFileManager::humanReadableSize(5000));
    EXPECT_EQ(model->index(0, 0).data().toString(), "big.bin");
    EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).isNull());  // the icon beside the name
}

TEST_F(SearchViewTest, StopEndsARunningSearchAtOnce) {
    // Spreads 3000 files over ten folders, d0 to d9, to keep the walk busy long enough to be
    // stopped midway. File 27, for example, becomes d7/f27.txt.
    for (int i = 0; i < 3000; ++i) tree.writeFile("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt", "x");
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"name"}},
         {"userEntries", PlistDictionary{{"name", PlistDictionary{{"searchString", "f"}, {"searchType", 101}}}}}});
    // Held here because the view lets go of its query on Stop, while the checks below still need
    // it.
    std::shared_ptr<QSSpotlightQuery> query = view->currentSearch();
    ASSERT_TRUE(query);
    bool workerStopped = false;
    // Listens to this query alone. The callback writes to a local variable, so the observer is
    // removed before the test ends.
    QSNotificationCenter::defaultCenter().addObserver(this, OrrowfellSearchQueryDidStopNotification, query.get(),
                                                      [&](const QSNotification&) { workerStopped = true; });
    // Waits for a first result, so that Stop is pressed while there is something to report.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !query->results().empty(); }, 10000));
    EXPECT_EQ(view->searchStatusViewController()->searchStopButton()->text(), "Stop");

    QTest::mouseClick(view->searchStatusViewController()->searchStopButton(), Qt::LeftButton);
    // The click is handled before mouseClick returns, so this is the count at the moment of
    // stopping. It must match the status line now and still hold once the worker has ended.
    std::size_t found = query->results().size();
    // The count depends on timing, so the expected text is built from it: through the same number
    // formatter, with the singular for exactly one.
    EXPECT_EQ(status(), "Search stopped. Found " + QSFormatterFactory::formatLongLong(static_cast<long long>(found)) +
                            (found == 1 ? " item" : " items") + " before stopping.");
    // The view drops the query straight away, without waiting for its worker to end.
    EXPECT_EQ(view->currentSearch(), nullptr);
    EXPECT_EQ(view->searchStatusViewController()->searchStopButton()->text(), "Search");
    auto started = std::chrono::steady_clock::now();
    // Five seconds only keeps a stuck worker from hanging the test. The real demand is the next
    // line's: ended within one second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return query->workerHasEnded(); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(workerStopped);
    EXPECT_EQ(query->results().size(), found);  // nothing more arrives
    QSNotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_THROW(query->start(), TAException);  // a query runs once
}

// Takes Search and Stop over and says so in the status line.
class TakingOverDelegate : public QObject, public OrrowfellSearchViewControllerDelegate {
public:
    // Returning false keeps the view from running its own query. The delegate then has to drive
    // the status text and the progress state itself, and the progress state is what turns the
    // button into Stop.
    bool searchViewControllerShouldPerformDefaultSearchForQuery(OrrowfellSearchViewController* v,
                                                                OrrowfellSearchQuery*) override {
        predicates = v->predicates().size();
        scopes = v->scopes();
        v->setStatusMessage("Searching the remote Mac...");
        v->setSearchInProgress(true);
        return false;
    }
    // The counterpart for Stop: false again suppresses the default, and clearing the progress
    // state is left to the delegate.
    bool searchViewControllerShouldPerformDefaultStopForQuery(OrrowfellSearchViewController* v,
                                                              OrrowfellSearchQuery*) override {
        v->setStatusMessage("Remote search stopped.");
        v->setSearchInProgress(false);
        return false;
    }
    // Holds the count from the latest search request, and stays 0 until one arrives with a
    // criterion.
    std::size_t predicates = 0;
    std::vector<std::string> scopes;
};

TEST_F(SearchViewTest, ADelegateTakesSearchAndStopOver) {
    // Lives only as long as the test body, which ends before TearDown and before the view goes, so
    // it is detached on the last line.
    TakingOverDelegate delegate;
    view->setDelegate(&delegate);
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"name"}},
         {"userEntries", PlistDictionary{{"name", PlistDictionary{{"searchString", "x"}, {"searchType", 100}}}}}});
    // Restoring did ask for a search, but the delegate declined the default, so no local query
    // exists.
    EXPECT_EQ(view->currentSearch(), nullptr);
    EXPECT_EQ(delegate.predicates, 1u);
    // The delegate sees the scope chosen in SetUp, as a plain path.
    EXPECT_EQ(delegate.scopes, (std::vector<std::string>{tree.path()}));
    EXPECT_EQ(status(), "Searching the remote Mac...");
    auto* button = view->searchStatusViewController()->searchStopButton();
    EXPECT_EQ(button->text(), "Stop");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(status(), "Remote search stopped.");
    EXPECT_EQ(view->currentSearch(), nullptr);
    view->setDelegate(nullptr);
}

// Return in a criterion's text field starts the search, as the Search button does.
TEST_F(SearchViewTest, ReturnInACriterionsFieldStartsTheSearch) {
    TakingOverDelegate delegate;
    view->setDelegate(&delegate);
    // A row name without a saved entry gives an empty row, which yields no predicate to search
    // with.
    view->restoreFromPersistenceProperties({{"names", PlistArray{"name"}}});
    ASSERT_EQ(delegate.predicates, 0u) << "nothing typed: nothing searched yet";
    QLineEdit* field = nullptr;
    // The view can hold several fields of this name, some of them hidden, so only one that shows
    // within the view is taken. Hidden ones would not be what a user types into.
    for (auto* f : view->view()->findChildren<QLineEdit*>("textInputField"))
        if (f->isVisibleTo(view->view())) field = f;
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "report");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(delegate.predicates, 1u) << "the search ran on Return";
    EXPECT_EQ(status(), "Searching the remote Mac...");
    // Stops through the delegate while it is still attached, so the view is not left marked as
    // searching once the delegate is gone.
    view->doStopButtonAction();
    view->setDelegate(nullptr);
}

TEST_F(SearchViewTest, SearchWithoutCriteriaAsksForSomeAndRunsNothing) {
    // Adds a fresh row with nothing typed in it, so pressing Search finds no usable criterion.
    view->doAddCriterion(nullptr);
    QTest::mouseClick(view->searchStatusViewController()->searchStopButton(), Qt::LeftButton);
    // The click has already returned with the sheet still open, so the sheet does not block its
    // caller and can be inspected here.
    QDialog* sheet = visibleSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>("txtHeading")->text(), "Please enter some search criteria.");
    EXPECT_EQ(view->currentSearch(), nullptr);
    EXPECT_EQ(status(), "");
    // Closes the sheet so that it is not left open when the view is torn down.
    sheet->findChild<QAbstractButton*>("btnOk")->click();
}

// Answers the scope's save action.
class SearchSaver : public QObject {
    Q_OBJECT
public:
    int saves = 0;
    // The action is given to the scope as a name in a string, so the method has to be known to
    // Qt's meta-object system to be found and called.
    Q_INVOKABLE void saveSearch(QObject*) { ++saves; }
};

TEST_F(SearchViewTest, ScopeOffersSaveOnlyWhereSomethingSaves) {
    OrrowfellSearchScopeViewController* scope = view->searchScopeViewController();
    auto* save = scope->outlet<QPushButton>("saveButton");
    ASSERT_TRUE(save);
    // No target is set yet, so there is nothing to save with. Visibility is asked relative to the
    // view, which leaves the state of the window out of it.
    EXPECT_FALSE(save->isVisibleTo(view->view()));
    SearchSaver saver;
    scope->setTarget(&saver, nullptr, "saveSearch");
    EXPECT_TRUE(save->isVisibleTo(view->view()));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(saver.saves, 1);
    // The target is still there but has no such method, so the button hides: having a target is
    // not enough, it must answer the action.
    scope->setTarget(&saver, nullptr, "noSuchAction");
    EXPECT_FALSE(save->isVisibleTo(view->view()));
}

TEST_F(SearchViewTest, RowsAddBelowThePressedOneOnTheNextUnusedPropertyAndAreStriped) {
    // No row is given as the pressed one. Each call takes the next default property not yet in
    // use, giving name, kind and dateModified in turn.
    for (int i = 0; i < 3; ++i) view->doAddCriterion(nullptr);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : view->searchProperties()) out.push_back(p.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"name", "kind", "dateModified"}));
    // All defaults in use: the first again, right below the pressed row.
    auto* first = view->criterionViewControllers()[0].get();
    // The new row goes in at index 1, which moves kind from 1 to 2 and dateModified from 2 to 3.
    QTest::mouseClick(first->outlet<QPushButton>("addCriterionButton"), Qt::LeftButton);
    EXPECT_EQ(names(), (std::vector<std::string>{"name", "name", "kind", "dateModified"}));
    for (std::size_t i = 0; i < 4; ++i) {
        auto* colored = qobject_cast<QSColoredView*>(view->criterionViewControllers()[i]->view());
        ASSERT_TRUE(colored);
        // Colour goes by position, not by row, so an insertion has to recolour the rows below it.
        // The kind row, now at index 2, must have changed from the odd stripe to the even one.
        EXPECT_EQ(colored->backgroundColor(), orrowfellCriterionStripeColor(i % 2));
    }
    EXPECT_NE(orrowfellCriterionStripeColor(0), orrowfellCriterionStripeColor(1));
    // Stripes follow the palette: dark under a dark base.
    QPalette dark;
    // The base has a lightness of about 0.12 and the highlight about 0.47, so the limit of 0.3
    // allows a tint of the highlight but not a stripe close to it.
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Highlight, QColor(40, 100, 200));
    for (std::size_t i : {0u, 1u}) EXPECT_LT(orrowfellCriterionStripeColor(i, dark).lightnessF(), 0.3) << i;
    QWidget* criteria = view->splitPart("criteria");
    int rowsHeight = 0;
    for (const auto& r : view->criterionViewControllers()) rowsHeight += r->view()->height();
    // The criteria part is exactly as tall as its rows together, with no gap and no row cut off.
    EXPECT_EQ(criteria->height(), rowsHeight);
    EXPECT_EQ(criteria->minimumHeight(), criteria->maximumHeight());  // cannot be dragged
    // Top row on top.
    EXPECT_LT(view->criterionViewControllers()[0]->view()->y(), view->criterionViewControllers()[1]->view()->y());
    // The rows follow the window's width.
    view->view()->resize(900, 480);
    // The new width may reach the split parts only through later events, so the test waits before
    // comparing. The old width of 640 cannot satisfy the condition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return criteria->width() > 800; }, 2000));
    EXPECT_EQ(view->criterionViewControllers()[3]->view()->width(), criteria->width());

    // Removing goes down to one row, never to none.
    while (view->criterionCount() > 1)
        view->doRemoveCriterion(view->criterionViewControllers().back().get());
    // One row is left at this point, so this request must change nothing.
    view->doRemoveCriterion(view->criterionViewControllers().back().get());
    EXPECT_EQ(view->criterionCount(), 1u);
}

// Frames are measured from the bottom edge. Heights 30, 40 and 30 add up to 100, so the first row
// starts at 100 - 30 = 70, the second at 70 - 40 = 30 and the last at 0. The first row is
// therefore the top one, and each takes the full width of 500.
TEST(OrrowfellSearchLayout, RowsStackFromTheBottomUp) {
    OrrowfellCriteriaLayout layout = orrowfellLayoutCriteria(500, {30, 40, 30});
    EXPECT_EQ(layout.height, 100);
    EXPECT_EQ(layout.rowFrames, (std::vector<QSRect>{{0, 70, 500, 30}, {0, 30, 500, 40}, {0, 0, 500, 30}}));
}

TEST_F(SearchViewTest, TheCustomScopeIsReplacedNotAdded) {
    auto* popup = view->searchScopeViewController()->scopePopup();
    // The custom scope added in SetUp is already among the three, in the last place.
    EXPECT_EQ(popup->count(), 3);
    view->setCustomScopeName("Elsewhere", "/elsewhere");
    EXPECT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->itemText(2), "Elsewhere");
    // The replaced scope was the selected one, and the selection passes to its successor without a
    // new call to select it.
    EXPECT_EQ(view->scopes(), (std::vector<std::string>{"/elsewhere"}));
    view->selectScopeWithIdentifier(NSMetadataQueryUserHomeScope);
    EXPECT_EQ(view->scopes(), (std::vector<std::string>{NSMetadataQueryUserHomeScope}));
    view->selectScopeWithIdentifier("/nowhere");  // unknown: kept
    EXPECT_EQ(view->scopes(), (std::vector<std::string>{NSMetadataQueryUserHomeScope}));
}

TEST_F(SearchViewTest, ResultsSortByTheConfigurationAndRevealAskingFromSixItems) {
    // Sizes rise with the number, from 100 bytes for item0 to 600 for item5, so sorting by size
    // has one possible order.
    for (int i = 0; i < 6; ++i) tree.writeFile("item" + std::to_string(i), std::string(std::size_t(100 * (i + 1)), 'x'));
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"name"}},
         {"userEntries", PlistDictionary{{"name", PlistDictionary{{"searchString", "item"}, {"searchType", 101}}}}}});
    ASSERT_TRUE(waitForStatusStartingWith("Search complete."));
    auto* results = view->resultsViewController();
    auto* outline = results->resultsOutlineView();
    QAbstractItemModelTester tester(outline->tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // False asks for descending order, which puts item5 first. The arranged objects and the table
    // model must both follow.
    outline->setSortDescriptors({{"size", false}});
    ASSERT_EQ(results->arrangedObjects().size(), 6u);
    EXPECT_EQ(*results->arrangedObjects().front()->name(), "item5");
    EXPECT_EQ(*results->arrangedObjects().back()->name(), "item0");
    EXPECT_EQ(outline->tableModel()->index(0, 0).data().toString(), "item5");

    std::vector<std::vector<std::string>> revealed;
    // The revealer is shared by all results controllers, so the original is kept and put back at
    // the end. The replacement refers to locals of this test and must not outlive it.
    auto saved = OrrowfellSearchResultsViewController::revealer();
    OrrowfellSearchResultsViewController::revealer() = [&](const std::vector<std::string>& paths) {
        revealed.push_back(paths);
    };
    // Selects the first rows one by one, each across all its columns, after clearing what was
    // selected before.
    auto select = [&](int rows) {
        outline->clearSelection();
        for (int r = 0; r < rows; ++r)
            outline->selectionModel()->select(outline->tableModel()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    // Five items are revealed without a question. Nothing is set up here to answer a box, so one
    // that appeared would hold the test up.
    select(5);
    results->revealSelectionInFinder();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].front(), tree / "item5");  // what the user sees first
    EXPECT_EQ(revealed[0].size(), 5u);

    select(6);
    for (auto answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        // Queued before the call because the question blocks inside revealSelectionInFinder. The
        // timer fires in the box's own event loop and presses the button from there.
        QTimer::singleShot(0, [answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            box->button(answer)->click();
        });
        results->revealSelectionInFinder();
    }
    // One reveal came from the five rows and one from OK. Cancel added none.
    ASSERT_EQ(revealed.size(), 2u);  // declined once, then revealed
    EXPECT_EQ(revealed[1].size(), 6u);

    // The contextual menu offers only what works here, and it reveals.
    std::unique_ptr<QMenu> menu(results->menuForRow(0));
    QStringList titles;
    // A separator is recorded as a dash, so one left over at either end would fail the comparison
    // too.
    for (auto* action : menu->actions()) titles << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(titles, (QStringList{"Show in File Manager"}));
    // A single row stays under the limit, so the menu's action reveals it without asking and the
    // count goes from 2 to 3.
    select(1);
    menu->actions().front()->trigger();
    EXPECT_EQ(revealed.size(), 3u);
    OrrowfellSearchResultsViewController::revealer() = saved;
    outline->setSortDescriptors({});
}

TEST(OrrowfellSearchQuery, ThePredicateExcludesMailAndContacts) {
    // The two conditions only need to differ. Nothing is searched: the test compares the structure
    // of the predicates built from them.
    auto p = TAPredicate::predicateWithFormat("kMDItemFSSize > 1");
    auto q = TAPredicate::predicateWithFormat("kMDItemFSSize < 9");
    auto exclusion = TAPredicate::predicateWithFormat(QSSpotlightQuery::kExclusionFormat);
    // A single criterion is joined directly with the exclusion, without a compound of its own
    // around it.
    EXPECT_TRUE(*QSSpotlightQuery::queryPredicate({p}) == *TAPredicate::andPredicateWithSubpredicates({p, exclusion}));
    // Several criteria are first joined into one compound, which is then joined with the
    // exclusion. The nesting is part of the expectation, not a flat list of three.
    EXPECT_TRUE(*QSSpotlightQuery::queryPredicate({p, q}) ==
                *TAPredicate::andPredicateWithSubpredicates({TAPredicate::andPredicateWithSubpredicates({p, q}), exclusion}));
}

}  // namespace

#include "OrrowfellSearchViewTests.moc"
