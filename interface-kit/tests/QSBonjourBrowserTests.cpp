/*
 * Drives the Bonjour browser controller with a scripted browser and checks what it lists, selects,
 * shows and posts. The controller owns the fake browser, and the fixture keeps a plain pointer to
 * it so that a test can call the delegate the controller installed. Those calls are direct, so
 * their effects can be checked on the next line without running an event loop. The fixture names
 * its widgets before awakeFromNib, which is the controller's only link to them. The last test uses
 * the real browser instead and accepts either outcome, since a daemon may or may not be running.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "interface-kit/QSBonjourBrowserController.h"
#include "testing/LogCapture.h"

namespace {

// Stands in for the network: the test announces and withdraws services.
class FakeBrowser : public QSServiceBrowser {
public:
    // The delegate is kept as a plain pointer and must be set before a search starts, because the
    // search calls it at once.
    void setDelegate(QSServiceBrowserDelegate* d) override { delegate = d; }
    void searchForServicesOfType(const std::string& t, const std::string& d) override {
        type = t;
        domain = d;
        // The answer comes before the search call returns, so the controller already counts as
        // searching when a test body begins.
        delegate->netServiceBrowserWillSearch();
    }
    void stop() override { ++stops; }

    QSServiceBrowserDelegate* delegate = nullptr;
    std::string type, domain;
    int stops = 0;
};

// Found services carry a trailing dot in their type and a full domain, while the search itself is
// made for "_ssh._tcp" with an empty domain. Tests compare whole services against this value, so
// all three parts matter.
QSNetService ssh(const std::string& name) { return {name, "_ssh._tcp.", "local."}; }

class BonjourTest : public ::testing::Test {
protected:
    // The order matters here: the object names must be set and the widgets placed in the window
    // before awakeFromNib receives that window. The layout makes the window the parent of the
    // widgets, which therefore owns them.
    BonjourTest() {
        auto fake = std::make_unique<FakeBrowser>();
        // Taken before the move, which leaves the local pointer empty. It stays valid as long as
        // the controller lives.
        browser = fake.get();
        controller = std::make_unique<QSBonjourBrowserController>(std::move(fake));
        auto* layout = new QVBoxLayout(&window);
        table = new QTableView;
        table->setObjectName("tblServers");
        auto* label = new QLabel;
        label->setObjectName("txtSearching");
        auto* spinner = new QProgressBar;
        spinner->setObjectName("piSearching");
        // The casts give the braced list a single element type; with three different pointer types
        // the loop would not compile.
        for (QWidget* w : {static_cast<QWidget*>(table), static_cast<QWidget*>(label), static_cast<QWidget*>(spinner)})
            layout->addWidget(w);
        controller->awakeFromNib(&window);
        window.resize(300, 300);
        // Needed by the tests that ask isVisible or childAt: a widget counts as visible only when
        // its window is shown too.
        window.show();
    }

    // Announces a batch the way a browser does: the flag is true while more services follow and
    // false on the last call. The list must not be empty, since its first name is read again to
    // end the batch. That name is thereby counted twice, so one withdrawal would not remove it.
    void announce(std::initializer_list<const char*> names) {
        for (const char* n : names) browser->delegate->netServiceBrowserDidFindService(ssh(n), true);
        browser->delegate->netServiceBrowserDidFindService(ssh(*names.begin()), false);  // a second announcement
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : controller->services()) out.push_back(s.name);
        return out;
    }
    // Gives -1 both when nothing is selected and when several rows are, so a test for a row number
    // also proves that the selection is single.
    int selectedRow() const {
        auto rows = table->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }

    QWidget window;
    QTableView* table;
    FakeBrowser* browser;
    // Declared last and so destroyed first, while the window and table it works on still exist.
    // The fake browser goes with it.
    std::unique_ptr<QSBonjourBrowserController> controller;
};

// Five announcements arrive out of order and must give four sorted rows, with the repeated name
// counted instead of listed twice.
TEST_F(BonjourTest, ServicesAreSortedAndCountedPerName) {
    EXPECT_EQ(browser->type, "_ssh._tcp");
    EXPECT_EQ(browser->domain, "");
    // The tester watches the model's signals through all the changes below and aborts on an
    // inconsistent insertion or removal, which the checks on the final rows would not notice.
    QAbstractItemModelTester tester(controller->servicesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto* d = browser->delegate;
    d->netServiceBrowserDidFindService(ssh("charlie"), true);
    d->netServiceBrowserDidFindService(ssh("beta"), true);
    d->netServiceBrowserDidFindService(ssh("Alpha"), true);
    d->netServiceBrowserDidFindService(ssh("Bravo"), false);
    d->netServiceBrowserDidFindService(ssh("beta"), false);  // on a second interface
    // The order ignores case: comparing plain character codes would put "Bravo" before "beta", as
    // capitals come first.
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "Bravo", "charlie"}));
    EXPECT_EQ(table->model()->rowCount(), 4);
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), "beta");

    // "beta" was announced twice, so the first withdrawal lowers its count from 2 to 1 and the row
    // stays. The second brings it to 0 and removes the row.
    d->netServiceBrowserDidRemoveService(ssh("beta"), false);
    EXPECT_EQ(controller->indexOfServiceNamed("beta"), 1);
    d->netServiceBrowserDidRemoveService(ssh("beta"), false);
    EXPECT_EQ(controller->indexOfServiceNamed("beta"), -1);
    EXPECT_EQ(controller->count(), 3);
    // Lookup by name respects case although sorting does not: "Alpha" is listed, "alpha" is not
    // found.
    EXPECT_EQ(controller->indexOfServiceNamed("alpha"), -1);
    EXPECT_EQ(controller->serviceNamed("Bravo"), ssh("Bravo"));
    // A service of the same name in another domain is another service.
    d->netServiceBrowserDidFindService({"Alpha", "_ssh._tcp.", "example.org."}, false);
    EXPECT_EQ(controller->count(), 4);
}

TEST_F(BonjourTest, TypeAheadSelectsTheNearestName) {
    controller->updateSelectionForTypedString("a");  // nothing listed yet: a beep
    EXPECT_EQ(selectedRow(), -1);
    announce({"Alpha", "beta", "Delta"});
    struct Case {
        const char* typed;
        int row;
    };
    // The rows are Alpha 0, beta 1 and Delta 2. "BE" finds beta whatever the case, and "bx" and
    // "alpine" stay with the name that shares their beginning. "c" shares none and goes to the
    // next name in order, Delta. "Z" lies past the end and takes the last row, "0" lies before the
    // start and takes the first.
    for (Case c : {Case{"BE", 1}, {"bx", 1}, {"alpine", 0}, {"c", 2}, {"Z", 2}, {"0", 0}, {"de", 2}}) {
        controller->updateSelectionForTypedString(c.typed);
        EXPECT_EQ(selectedRow(), c.row) << c.typed;
    }
    EXPECT_EQ(controller->selectedService(), ssh("Delta"));
}

TEST_F(BonjourTest, SearchingIndicatorAndUpdateNotification) {
    auto* label = window.findChild<QLabel*>("txtSearching");
    auto* spinner = window.findChild<QProgressBar*>("piSearching");
    EXPECT_TRUE(controller->searching());
    EXPECT_EQ(label->text(), "Looking for servers...");
    EXPECT_TRUE(spinner->isVisible());
    int updates = 0;
    // The handler writes to a local variable by reference, so the observer has to be removed
    // before the test returns.
    QSNotificationCenter::defaultCenter().addObserver(this, QSBonjourBrowserControllerDidUpdateNotification,
                                                      controller.get(), [&](const QSNotification&) { ++updates; });
    browser->delegate->netServiceBrowserDidFindService(ssh("a"), true);
    EXPECT_EQ(updates, 0);  // more are coming
    // Stopping the search releases the update that the announcement above held back, and ends the
    // searching display.
    browser->delegate->netServiceBrowserDidStopSearch();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(spinner->isVisible());
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(BonjourTest, DisablingCoversTheTableOnce) {
    controller->setEnabled(false);
    QWidget* cover = controller->coverViewForDisabling();
    ASSERT_NE(cover, nullptr);
    EXPECT_FALSE(table->isEnabled());
    // A second disabling must keep the first cover. A new one each time would leave covers behind,
    // as enabling once has to remove them all.
    controller->setEnabled(false);
    EXPECT_EQ(controller->coverViewForDisabling(), cover);
    EXPECT_EQ(window.findChildren<QWidget*>("coverViewForDisabling").size(), 1);
    // childAt returns the topmost child at a point, so this proves that the cover lies above the
    // table and receives the clicks meant for it.
    EXPECT_EQ(window.childAt(table->geometry().center()), cover);
    controller->setEnabled(true);
    EXPECT_EQ(controller->coverViewForDisabling(), nullptr);
    EXPECT_TRUE(table->isEnabled());
    EXPECT_TRUE(window.findChildren<QWidget*>("coverViewForDisabling").isEmpty());

    // A table outside any view hierarchy: logged, nothing else.
    QTableView loose;
    loose.setObjectName("tblServers");
    QSBonjourBrowserController other(std::make_unique<FakeBrowser>());
    // The table is passed as its own root and has no parent, so there is nowhere to put a cover.
    // The controller must then leave the table enabled.
    other.awakeFromNib(&loose);
    tamo::testing::LogCapture log;
    other.setEnabled(false);
    EXPECT_TRUE(log.contains("View fubar case ZTY-782HB1."));
    EXPECT_TRUE(loose.isEnabled());
}

TEST_F(BonjourTest, DoubleClickPostsTheTable) {
    announce({"host"});
    const void* object = nullptr;
    // The notification carries the table as its object, not the controller, so the observer
    // registers with a null object to hear it.
    QSNotificationCenter::defaultCenter().addObserver(this, QSBonjourBrowserControllerHostTableDoubleClickedNotification,
                                                      nullptr, [&](const QSNotification& n) { object = n.object; });
    QRect cell = table->visualRect(table->model()->index(0, 0));
    // The table takes a double click only after the press that began it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // Sent to the viewport because that is the widget in which an item view handles mouse events,
    // and visualRect gives its coordinates.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(object, table);
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(BonjourTest, FailedSearchShowsAnAlert) {
    browser->delegate->netServiceBrowserDidNotSearch(-65537);
    EXPECT_FALSE(controller->searching());
    // Looked up below the window, so the alert has to be a child of it and not a free top-level
    // widget.
    auto* alert = window.findChild<QWidget*>("bonjourErrorAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->findChildren<QLabel*>().size() > 0);
    bool found = false;
    for (auto* l : alert->findChildren<QLabel*>()) found = found || l->text() == "Bonjour error -65537";
    EXPECT_TRUE(found);
    alert->close();
}

// The real browser: with or without an Avahi daemon it answers at once;
// without one it lists nothing and says so in the log.
TEST(QSAvahiServiceBrowser, StartsWithoutBlocking) {
    // Starts before the controller exists, because the message about a missing daemon may be
    // logged during construction.
    tamo::testing::LogCapture log;
    auto started = std::chrono::steady_clock::now();
    QSBonjourBrowserController controller;
    QCoreApplication::processEvents();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A search still running means that a daemon answered. Nothing more is checked then, since the
    // services found depend on the network.
    if (!controller.searching()) {
        EXPECT_EQ(controller.count(), 0);
        EXPECT_TRUE(log.contains("Bonjour browsing for _ssh._tcp is not available"));
    }
}

}  // namespace
