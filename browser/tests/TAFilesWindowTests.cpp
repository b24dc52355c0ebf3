// The files window and the Info window, offscreen, against the real agent
// on a pipe behind a real connection object, with the application's
// services object and the browser's connection services installed as the
// program installs them: the live connection opens its files window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimeZone>

#include "browser/TABrowserConnectionServices.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesCache.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAGetInfoWindowController.h"
#include "browser/TAIconCache.h"
#include "browser/TAListingOrder.h"
#include "browser/tests/BrowserTestSupport.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSSheet.h"
#include "session/TAConnection.h"
#include "session/TAConnectionManager.h"
#include "session/TAConnectionURLSupport.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "shell/TATaskViewController.h"
#include "shell/TATransfersWindowController.h"
#include "windows/TAWindowManager.h"
#include "tasks/TATask.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"

using browsertest::waitFor;

namespace {

// Seconds since the epoch of a calendar day, for modification dates.
timespec day(int year, int month, int dayOfMonth) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0: day(2021, 6, 1) stores 121 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = dayOfMonth;
    // Noon UTC stays on the same calendar day in any zone less than twelve hours away, so a date
    // shown in local time still reads as the day given here.
    tm.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would use the machine's zone. The Info window's
    // test builds its expected date from noon UTC and relies on this.
    return timespec{timegm(&tm), 0};
}

void setModified(const std::string& path, timespec when) {
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    timespec times[2] = {when, when};
    // Without AT_SYMLINK_NOFOLLOW the call for "link" would change alpha.txt instead, giving it
    // the year 2016 and upsetting the order by date. ASSERT_EQ returns from the enclosing
    // function, which is why this helper returns void.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A task that runs until aborted and must stop before its connection ends,
// as a copy on the remote Mac does.
class LongOperation : public TATask {
public:
    // Makes the task one that closing the last files window has to ask about, although it
    // transfers nothing.
    bool requiresAbortBeforeQuit() const override { return true; }
    bool abortNotifiesServer() const override { return false; }
};

std::vector<std::string> rowNames(const TAFilesViewController& view) {
    std::vector<std::string> out;
    // Rows are read in the order shown, so the result also tells how the table is sorted. A view
    // without a model gives an empty list.
    for (int row = 0; view.model() && row < view.model()->rowCount(); ++row)
        out.push_back(view.model()->itemAt(row)->fileName());
    return out;
}

std::size_t indexOf(const std::vector<std::string>& names, const std::string& name) {
    // A name that is not there gives names.size(), one past the last row, so it counts as coming
    // after every name that is.
    return std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
}

// The visible widget of that class and name anywhere in the application.
template <typename T>
T* visibleWidget(const char* name) {
    // Sheets reuse object names such as "inputField" and "btnOk", and a finished one may still
    // exist, so hidden widgets are passed over. allWidgets() has no useful order: a caller should
    // have just one match visible, and gets null when there is none.
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

class FilesWindowTest : public browsertest::ApplicationWithAgentTest {
protected:
    void SetUp() override {
        // These defaults outlive a test, and the tests below write to several of them. They are
        // cleared before startWith, because the connection opens a files window by itself and that
        // window would take up columns, widths or a font size left by an earlier test.
        auto& defaults = QSUserDefaults::standardUserDefaults();
        for (const char* key : {TAFilesViewColumns::kVisibleColumnsKey, TAFilesViewColumns::kColumnWidthsKey,
                                TAFilesViewColumns::kFontSizeKey, TAFilesViewNavigation::kLastUsedGoToFolderStringKey,
                                "windowFrameForTAFilesWindowController"})
            defaults.removeObjectForKey(key);
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname("mac.example");
        // The "@" and ":" are there for the test of heading links: unescaped, they would be read
        // as the separators of a URL's user, password and host.
        shortcut->setUsername("me@work:x");
        shortcut->setPort(2222);
        startWith(shortcut);
        fillTree();
    }

    void fillTree() {
        const auto& tree = agent_->testTree();
        // Sizes and dates are all different among the top-level files, so each sort has one right
        // order: 5000, 300, 20 and 10 bytes for beta.bin, Gamma.txt, needle-two.txt and alpha.txt.
        // Tests also count on exactly seven items at the top level; a new one changes the
        // heading's "7 items" and the expected row lists.
        setModified(tree.writeFile("alpha.txt", std::string(10, 'a')), day(2020, 1, 1));
        setModified(tree.writeFile("beta.bin", std::string(5000, 'b')), day(2021, 6, 1));
        setModified(tree.writeFile("Gamma.txt", std::string(300, 'g')), day(2019, 3, 1));
        setModified(tree.writeFile("needle-two.txt", std::string(20, 'n')), day(2018, 1, 1));
        tree.writeFile("sub/inner.txt", std::string(12, 'i'));
        tree.writeFile("sub/needle-one.txt", std::string(18, 'n'));
        // Set after the files inside are written, since adding an entry to a folder changes the
        // folder's own modification time. The same goes for Tool.app below.
        setModified(tree / "sub", day(2022, 2, 2));
        tree.writeFile("Tool.app/Contents/Info.plist", "<plist/>");
        setModified(tree / "Tool.app", day(2017, 1, 1));
        // The target is relative, so the link leads to the alpha.txt beside it wherever the test
        // tree lies.
        ASSERT_EQ(::symlink("alpha.txt", (tree / "link").c_str()), 0);
        setModified(tree / "link", day(2016, 1, 1));
    }

    std::vector<std::shared_ptr<TAFilesWindowController>> filesWindows() const {
        std::vector<std::shared_ptr<TAFilesWindowController>> out;
        // Asks the window manager anew on each call, so the result follows windows as they open
        // and close, and limits it to this test's connection. The shared pointers keep a
        // controller usable for a test that holds one after its window has closed.
        for (const auto& c : services_->windowManager().windowControllersOfClassNamed(
                 TAFilesWindowController::kClassName, connection_))
            out.push_back(std::dynamic_pointer_cast<TAFilesWindowController>(c));
        return out;
    }

    // The window the live connection opened, moved to the test tree.
    TAFilesViewController& treeView() {
        // The connection opens this window by itself some time after it goes live, so it must be
        // waited for. EXPECT is used because ASSERT cannot appear in a function that returns a
        // value.
        EXPECT_TRUE(waitFor([&] { return filesWindows().size() == 1; }));
        auto& view = *filesWindows().front()->filesViewController();
        view.openPath("/Test");
        EXPECT_TRUE(loaded(view));
        // The window's controller is not handed out with the view, so the reference holds only
        // while that window stays open.
        return view;
    }

    void selectNamed(TAFilesViewController& view, const std::string& name) {
        // selectItemNamed reports whether the name was found; a test that went on without a
        // selection would fail later in a less obvious place.
        ASSERT_TRUE(view.selection().selectItemNamed(name)) << name;
    }

    void clickHeader(TAFilesViewController& view, const std::string& column) {
        QHeaderView* header = view.tableView()->horizontalHeader();
        const auto& columns = view.tableColumns().columns();
        // The table's sections follow the order of columns(), so the position in that list is the
        // section number. An identifier that is not shown gives columns.size(), which the
        // assertion below catches before a click lands nowhere.
        const int section = int(std::find(columns.begin(), columns.end(), column) - columns.begin());
        ASSERT_LT(section, int(columns.size())) << column;
        // The viewport receives the mouse events of a scroll area, not the header itself. Eight
        // pixels in from the section's left edge keeps the press off the border, where it would
        // start a resize instead of a sort.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 8, header->height() / 2));
    }

    // The Info window of a path, loaded.
    std::shared_ptr<TAGetInfoWindowController> info(const std::string& path) {
        auto controller = TAGetInfoWindowController::showInfoForPath(connection_, path);
        // Both conditions are needed: an item may be there already while a refresh is still
        // changing the fields that the tests read.
        EXPECT_TRUE(waitFor([&] {
            auto* panel = controller->activeInfoController();
            return panel->fileItem() && !panel->refreshInProgress();
        })) << path;
        return controller;
    }

};

TEST_F(FilesWindowTest, ALiveConnectionOpensItsFilesWindowAtTheRemoteHome) {
    // No test code opens the window here; the wait passes only if the live connection does so
    // through the installed services.
    ASSERT_TRUE(waitFor([&] { return filesWindows().size() == 1; }));
    auto window = filesWindows().front();
    auto& view = *window->filesViewController();
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), connection_->pathToHome());
    EXPECT_TRUE(window->window()->isVisible());
    // The title carries just the last component of the home path, which differs from machine to
    // machine and so is taken from the connection.
    EXPECT_EQ(window->window()->windowTitle().toStdString(),
              "Files on Test Mac: " + lastPathComponent(*connection_->pathToHome()));
    // The window's toolbar comes from its definition, in the connection's colours.
    auto* toolbar = window->window()->findChild<QSToolbar*>("filesToolbar");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->identifier(), "TAFilesViewController_v2");
    EXPECT_NE(toolbar->itemWithIdentifier("Back"), nullptr);
    EXPECT_FALSE(toolbar->itemWithIdentifier("Back")->isEnabled()) << "no history yet";
}

// A transfer row's Reveal with Alt held shows its remote items selected in
// a files window of their connection.
TEST_F(FilesWindowTest, RevealWithAltShowsATransfersRemoteItemsSelected) {
    treeView();
    // The row is given the connection's id and not the connection, so the connection must be
    // registered where that id can be looked up.
    TAConnectionManager::sharedManager().registerConnection(connection_);
    TATaskViewController row(false);
    row.setConnectionId(connection_->uniqueId());
    row.setRemoteRevealPaths({"/Test/sub/inner.txt"});
    QWidget* shown = filesWindows().front()->window();
    // The row is not told about Alt in the call below; it has to find it in the application's
    // keyboard state, which this key press sets. The release afterwards clears it, so that nothing
    // later runs as if Alt were held.
    QTest::keyPress(shown, Qt::Key_Alt, Qt::AltModifier);
    ASSERT_TRUE(QApplication::keyboardModifiers() & Qt::AltModifier) << "Alt is held as the user holds it";
    row.performButton(TATaskRowWidgets::Reveal);
    QTest::keyRelease(shown, Qt::Key_Alt);
    std::shared_ptr<TAFilesWindowController> revealed;
    ASSERT_TRUE(waitFor([&] {
        // A window that has just opened may have no listing yet, hence the check before its path.
        // The match is kept outside the lambda for the steps after the wait.
        for (const auto& w : filesWindows())
            if (auto* view = w->filesViewController(); view->listing() && view->listing()->path() == "/Test/sub")
                revealed = w;
        return revealed != nullptr;
    }));
    auto& view = *revealed->filesViewController();
    ASSERT_TRUE(loaded(view));
    // Waited for separately, because the item can be selected only once the folder's rows have
    // arrived.
    ASSERT_TRUE(waitFor([&] { return view.selection().selectedFileItems().size() == 1; }));
    EXPECT_EQ(view.selection().selectedFileItems().front()->fileName(), "inner.txt");
    EXPECT_TRUE(revealed->window()->isVisible());
}

TEST_F(FilesWindowTest, OpensFoldersAndGoesBackAndForwardKeepingTheSelection) {
    auto& view = treeView();
    // The seven items are those of fillTree at the top level; what lies inside "sub" and
    // "Tool.app" is not counted.
    EXPECT_EQ(view.heading().headingText().toStdString(), "Test Mac:   /Test  -  7 items");
    EXPECT_FALSE(view.tableView()->isSortingEnabled()) << "the view sorts through the listing's order";
    EXPECT_EQ(view.tableView()->model(), view.model()) << "no proxy between the table and the listing";

    // Return on a selected folder opens it.
    selectNamed(view, "sub");
    // The table must have the focus, as it would for a user, before Return is sent to it.
    view.tableView()->setFocus();
    QTest::keyClick(view.tableView(), Qt::Key_Return);
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test/sub"));
    EXPECT_EQ(rowNames(view), (std::vector<std::string>{"inner.txt", "needle-one.txt"}));
    // Opening "/Test/sub" puts "/Test" behind it and leaves nothing ahead, so Back is offered and
    // Forward is not.
    EXPECT_TRUE(view.validateUserInterfaceItem("doBack", nullptr));
    EXPECT_FALSE(view.validateUserInterfaceItem("doForward", nullptr));

    view.doBack();
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test"));
    ASSERT_EQ(view.selection().selectedFileItems().size(), 1u);
    EXPECT_EQ(view.selection().selectedFileItems().front()->fileName(), "sub") << "the folder's selection came back";
    EXPECT_TRUE(view.validateUserInterfaceItem("doForward", nullptr));

    view.doForward();
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test/sub"));

    // The heading's links and the path menu open enclosing folders.
    auto* heading = view.heading().pathViewController();
    // Stands in for a mouse click: the link's value is put where a click would leave it, and the
    // handler is then called with that heading. The value is a URL, so this also shows that the
    // view turns its own links back into paths.
    heading->setClickedLinkValue(QString::fromStdString(view.heading().urlStringIncludingUsername(false, "/Test")));
    view.pathClicked(heading);
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test"));
    // The caller owns the menu that is returned, hence the unique_ptr. Entries run from the folder
    // shown outward: for "/Test" they are the folder itself and then the computer, which stands
    // for "/".
    std::unique_ptr<QMenu> menu(view.navigation().generatePathMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Test");
    EXPECT_EQ(menu->actions()[1]->text(), "Test Mac");
    view.pathSelected(menu->actions()[1]);
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/"));
    // rfind with position 0 matches only at the start. The rest is the number of disks, which
    // depends on the machine; for the root the heading leaves out the path.
    EXPECT_EQ(view.heading().headingText().toStdString().rfind("Test Mac  -  ", 0), 0u) << view.heading().headingText().toStdString();
    EXPECT_FALSE(view.navigation().generatePathMenu()) << "the disks have no enclosing folder";
    EXPECT_FALSE(view.validateUserInterfaceItem("openParentDirectory", nullptr));

    // A folder that cannot be read says so in the heading and shows nothing.
    view.openPath("/Test/missing");
    // A folder that fails leaves the view with no listing at all, so the wait is for the listing
    // to go, not for one to load.
    ASSERT_TRUE(waitFor([&] { return !view.listing(); }));
    EXPECT_EQ(view.heading().headingText().toStdString(), "Unable to read contents of folder: /Test/missing");
    EXPECT_EQ(view.tableView()->model(), nullptr);
    // The failed folder still counts as a visit. The one before it was "/", so Back returns there;
    // had the failure not been recorded, Back would have led from "/" to "/Test".
    view.doBack();
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/"));
}

// A path longer than the window is wide wraps in the heading, and the
// heading grows to show every line whole; a short one takes one line again.
TEST_F(FilesWindowTest, ALongPathWrapsInTheHeadingAndIsShownWhole) {
    auto& view = treeView();
    // The two folder names come to 64 and 47 characters, far more than fits on one line in the 420
    // pixels set below.
    const std::string longName(40, 'n');
    agent_->testTree().writeFile("folder-with-a-long-name-" + longName + "/deeper-" + longName + "/x.txt", "x");
    QWidget* window = filesWindows().front()->window();
    window->resize(420, window->height());
    auto* heading = window->findChild<QWidget*>("pathHeading");
    ASSERT_NE(heading, nullptr);
    auto* text = heading->findChild<QTextBrowser*>();
    ASSERT_NE(text, nullptr);
    // Measured after the window is narrowed and while "/Test" is shown, so it is the height of a
    // single line at this width. Both the growth and the return to one line are judged against it.
    const int oneLine = heading->parentWidget()->height();
    auto shownWhole = [&] {
        // The new height takes effect through the event loop, so pending events are handled before
        // each measurement.
        QCoreApplication::processEvents();
        // The document's size is fractional and the viewport's is whole pixels; the extra pixel
        // allows for rounding.
        return text->document()->size().height() <= text->viewport()->height() + 1;
    };
    view.openPath("/Test/folder-with-a-long-name-" + longName + "/deeper-" + longName);
    ASSERT_TRUE(loaded(view));
    EXPECT_TRUE(waitFor(shownWhole)) << text->document()->size().height() << " > " << text->viewport()->height();
    EXPECT_GT(heading->parentWidget()->height(), oneLine) << "the heading grew";
    EXPECT_LE(text->document()->size().width(), text->viewport()->width() + 1) << "nothing runs out at the side";
    view.openPath("/Test");
    ASSERT_TRUE(loaded(view));
    // The heading must also shrink again: one that only ever grew would pass the checks above and
    // fail here.
    EXPECT_TRUE(waitFor([&] { return heading->parentWidget()->height() == oneLine; }));
}

TEST_F(FilesWindowTest, GoToFolderTakesDiskPathsUnixPathsTildeAndNames) {
    auto& view = treeView();
    const std::string home = *connection_->pathToHome();
    const std::string root = *connection_->pathToRoot();
    // canonical resolves symbolic links in the temporary folder's path (on macOS, /var leads to
    // /private/var), so the entry is the tree's real path on the disk.
    const std::string unixTree = std::filesystem::canonical(agent_->testTree().path()).string();
    struct Case {
        std::string entry;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"/Test/sub", "/Test/sub"},              // a disk path
        {unixTree + "/sub", root + unixTree + "/sub"},  // a UNIX path: the boot disk in front
        {"~", home},
        {"~/Documents", home + "/Documents"},
        {"sub", "/Test/sub"},                   // a name in the folder shown
        {"/", "/"},
        {"", std::nullopt},
    };
    // The sheet asks for the list of disks, which tells disk paths from UNIX paths.
    view.goToFolder();
    // This is the cached list of disks that the sheet has just asked for.
    auto disks = view.listing()->connection() ? TAFilesCache::cacheOf(*connection_)->listingForPath("/") : nullptr;
    ASSERT_TRUE(disks);
    // An incomplete list could not yet show "Test" to be a disk, and "/Test/sub" would then look
    // like a UNIX path.
    ASSERT_TRUE(waitFor([&] { return disks->hasRefreshed() && !disks->isRefreshing(); }));
    // The relative entry "sub" is taken from the folder now shown, so this loop has to run while
    // the view is still at "/Test".
    for (const auto& c : cases) EXPECT_EQ(view.navigation().pathForGoToFolderEntry(c.entry), c.path) << c.entry;

    // Through the sheet: the UNIX path of the tree's folder lists that folder
    // (the agent names it by its disk path).
    auto* field = visibleWidget<QLineEdit>("inputField");
    ASSERT_NE(field, nullptr);
    // The slash at the end must not matter to the folder that opens, yet it is kept in the
    // remembered text, as the next sheet shows.
    field->setText(QString::fromStdString(unixTree + "/sub/"));
    QTest::mouseClick(visibleWidget<QAbstractButton>("btnOk"), Qt::LeftButton);
    ASSERT_TRUE(loaded(view));
    // The entry resolves to the boot disk's path followed by the UNIX path, but the listing takes
    // the path the agent reports, and the two name the same folder.
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test/sub"));
    EXPECT_EQ(rowNames(view), (std::vector<std::string>{"inner.txt", "needle-one.txt"}));

    // "~" through the sheet; a cancelled sheet still keeps what was typed.
    view.goToFolder();
    // The field starts with the last entry exactly as typed, not with the path it was resolved to.
    EXPECT_EQ(visibleWidget<QLineEdit>("inputField")->text().toStdString(), unixTree + "/sub/");
    visibleWidget<QLineEdit>("inputField")->setText("~");
    QTest::mouseClick(visibleWidget<QAbstractButton>("btnOk"), Qt::LeftButton);
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.listing()->path(), home);
    view.goToFolder();
    // Cancelling must leave the listing at the home folder, while the typed text still goes into
    // the defaults for the next time.
    visibleWidget<QLineEdit>("inputField")->setText("typed then cancelled");
    QTest::mouseClick(visibleWidget<QAbstractButton>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(view.listing()->path(), home);
    EXPECT_EQ(QSUserDefaults::standardUserDefaults().stringForKey(TAFilesViewNavigation::kLastUsedGoToFolderStringKey),
              std::optional<std::string>("typed then cancelled"));
}

// A "tamo" URL names a folder as the server's own path or as a disk path:
// a first component that names no disk means the server's path, under the
// disk mounted at "/". The list of disks is read first when not yet known.
TEST_F(FilesWindowTest, AURLsServerPathOpensUnderTheDiskMountedAtTheRoot) {
    treeView();
    const std::string unixTree = std::filesystem::canonical(agent_->testTree().path()).string();
    // Both forms must end in the same folder: the first begins with a folder on the boot disk, the
    // second with the name of a disk.
    for (const std::string& urlPath : {unixTree + "/sub/", std::string("/Test/sub/")}) {
        SCOPED_TRACE(urlPath);
        for (const auto& w : filesWindows())
            if (w->filesViewController()->listing()->path() == std::optional<std::string>("/Test/sub")) w->close();
        // Forgets the list of disks so that each round starts without it, and opening the URL has
        // to fetch it before it can tell the two forms apart.
        TAFilesCache::cacheOf(*connection_)->removeListingForPath("/");
        TAConnectionURLSupport::openURL(connection_, "tamo://me@mac.example:2222" + urlPath);
        std::shared_ptr<TAFilesWindowController> shown;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& w : filesWindows()) {
                const auto& listing = w->filesViewController()->listing();
                // The path alone is not enough, since a listing may know its path before its
                // contents have arrived.
                if (listing && listing->path() == std::optional<std::string>("/Test/sub") && listing->hasRefreshed() &&
                    !listing->isRefreshing())
                    shown = w;
            }
            return shown != nullptr;
        }));
        // A listing can finish refreshing by failing, and the wait would accept that too.
        EXPECT_FALSE(shown->filesViewController()->listing()->failed());
        ASSERT_TRUE(loaded(*shown->filesViewController()));
        EXPECT_EQ(rowNames(*shown->filesViewController()), (std::vector<std::string>{"inner.txt", "needle-one.txt"}));
    }
}

TEST_F(FilesWindowTest, HeaderClicksSortEachColumnAsTheListingOrdersIt) {
    auto& view = treeView();
    // Gamma.txt stands between beta.bin and link. A comparison by character code would put the
    // capitals first, with Gamma.txt and Tool.app ahead of alpha.txt.
    EXPECT_EQ(rowNames(view), (std::vector<std::string>{"alpha.txt", "beta.bin", "Gamma.txt", "link", "needle-two.txt",
                                                         "sub", "Tool.app"}))
        << "by name, without regard to case";

    // Size: descending first, folders before every file then; files by size.
    clickHeader(view, TAColumn::Size);
    // A first click on Size starts with the largest. The files must then run 5000, 300, 20 and 10
    // bytes; the places of "link" and "Tool.app" are not checked.
    EXPECT_EQ(view.tableColumns().sortIdentifier(), TAColumn::Size);
    EXPECT_FALSE(view.tableColumns().sortedAscending());
    auto names = rowNames(view);
    EXPECT_EQ(names.front(), "sub");
    EXPECT_LT(indexOf(names, "beta.bin"), indexOf(names, "Gamma.txt"));
    EXPECT_LT(indexOf(names, "Gamma.txt"), indexOf(names, "needle-two.txt"));
    EXPECT_LT(indexOf(names, "needle-two.txt"), indexOf(names, "alpha.txt"));
    EXPECT_EQ(view.tableView()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // A second click on the same column turns its direction round, and the folder moves from the
    // first row to the last.
    clickHeader(view, TAColumn::Size);
    EXPECT_TRUE(view.tableColumns().sortedAscending());
    names = rowNames(view);
    EXPECT_EQ(names.back(), "sub") << "ascending: the folder after every file";
    EXPECT_LT(indexOf(names, "alpha.txt"), indexOf(names, "beta.bin"));

    // Date Modified: newest first.
    clickHeader(view, TAColumn::DateModified);
    EXPECT_FALSE(view.tableColumns().sortedAscending());
    names = rowNames(view);
    // The four newest are from 2022, 2021, 2020 and 2019.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"sub", "beta.bin", "alpha.txt", "Gamma.txt"}));
    // The link comes last by its own date of 2016. Had it taken the date of alpha.txt, it would
    // stand among the rows from 2020.
    EXPECT_EQ(names.back(), "link");

    // Kind and Label start ascending; Name again starts ascending.
    for (const char* column : {TAColumn::Kind, TAColumn::Label, TAColumn::Name}) {
        // Each click goes to a column other than the one sorted by, so it takes that column's
        // first direction and does not reverse the last one.
        clickHeader(view, column);
        EXPECT_EQ(view.tableColumns().sortIdentifier(), column);
        EXPECT_TRUE(view.tableColumns().sortedAscending()) << column;
    }
    EXPECT_EQ(rowNames(view).front(), "alpha.txt");
    // The selection stays on its items through a sort.
    selectNamed(view, "needle-two.txt");
    // Name is already ascending, so this click reverses it and moves needle-two.txt from row 4 to
    // row 2. A selection kept by row number would now be on Gamma.txt.
    clickHeader(view, TAColumn::Name);
    EXPECT_EQ(rowNames(view).front(), "Tool.app");
    ASSERT_EQ(view.selection().selectedFileItems().size(), 1u);
    EXPECT_EQ(view.selection().selectedFileItems().front()->fileName(), "needle-two.txt");
    // Refresh goes back to the name order.
    view.doRefresh();
    ASSERT_TRUE(loaded(view));
    EXPECT_EQ(view.tableColumns().sortIdentifier(), TAColumn::Name);
}

TEST_F(FilesWindowTest, HiddenAndShownColumnsAndTheirWidthsAreRestored) {
    auto& view = treeView();
    auto& defaults = QSUserDefaults::standardUserDefaults();
    EXPECT_EQ(view.tableColumns().columns(), TAFilesViewColumns::defaultColumnIdentifiers());

    auto menuAction = [](QHeaderView* header, const char* identifier) -> QAction* {
        // The menu is looked up again on each call, and each action carries its column's
        // identifier as data, so the search does not depend on the titles shown. Null means no
        // menu or no such column.
        auto* menu = header->parentWidget()->findChild<QMenu*>("viewOptionsMenu");
        if (!menu) return nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toString() == identifier) return a;
        return nullptr;
    };
    QHeaderView* header = view.tableView()->horizontalHeader();
    ASSERT_NE(menuAction(header, TAColumn::Owner), nullptr);
    EXPECT_FALSE(menuAction(header, TAColumn::Name)->isEnabled()) << "Name is always shown";
    menuAction(header, TAColumn::Owner)->trigger();
    // A column that is switched on joins at the end, which is why the last section stands for
    // Owner in the next lines.
    ASSERT_EQ(view.tableColumns().columns().back(), TAColumn::Owner);
    EXPECT_EQ(view.model()->headerData(int(view.tableColumns().columns().size()) - 1, Qt::Horizontal).toString(), "Owner");
    // Read again after the columns have changed, in place of the earlier pointer.
    header = view.tableView()->horizontalHeader();
    // 123 is simply a width that no default is likely to have, so finding it later shows that it
    // was remembered.
    header->resizeSection(int(view.tableColumns().columns().size()) - 1, 123);
    auto stored = defaults.arrayForKey(TAFilesViewColumns::kVisibleColumnsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->back(), PlistValue(TAColumn::Owner));

    // Hidden: gone from the table and the stored columns, its width kept.
    menuAction(header, TAColumn::Owner)->trigger();
    EXPECT_EQ(view.tableColumns().columns(), TAFilesViewColumns::defaultColumnIdentifiers());
    EXPECT_EQ(defaults.dictionaryForKey(TAFilesViewColumns::kColumnWidthsKey)->at(TAColumn::Owner).doubleValue(), 123);

    // A new window takes the stored columns; showing Owner again brings its width back.
    menuAction(header, TAColumn::Group)->trigger();
    auto second = TAFilesWindowController::make(connection_, "/Test");
    auto& other = *second->filesViewController();
    ASSERT_TRUE(loaded(other));
    EXPECT_EQ(other.tableColumns().columns().back(), TAColumn::Group);
    // The second window never had an Owner column, so its 123 pixels can come only from the stored
    // widths.
    other.tableColumns().setColumnVisibility(true, TAColumn::Owner);
    EXPECT_EQ(other.tableView()->horizontalHeader()->sectionSize(int(other.tableColumns().columns().size()) - 1), 123);

    // A stored list without Name counts as none; a reset gives the defaults.
    defaults.setObject(PlistValue(PlistArray{PlistValue(TAColumn::Size)}), TAFilesViewColumns::kVisibleColumnsKey);
    EXPECT_EQ(TAFilesViewColumns::preferredColumnIdentifiers(), TAFilesViewColumns::defaultColumnIdentifiers());
    other.resetViewOptionsToDefaults();
    EXPECT_EQ(other.tableColumns().columns(), TAFilesViewColumns::defaultColumnIdentifiers());
    second->close();
}

TEST_F(FilesWindowTest, FontSizesStayWithinTheirLimitsAndRowsNeverShrinkBelowEighteen) {
    auto& view = treeView();
    auto& defaults = QSUserDefaults::standardUserDefaults();
    const char* key = TAFilesViewColumns::kFontSizeKey;
    struct Case {
        double stored;
        double shown, afterIncrease, afterDecrease;
    };
    // The shown size is kept from 9 to 16, and a step starts from that limited size. Stored 20
    // shows as 16: smaller gives 15, while larger is refused and leaves 20 stored. Stored 8 shows
    // as 9: larger gives 10, and smaller leaves the 8. Stored 12 is within the limits and moves to
    // 13 or 11.
    for (const Case& c : {Case{20, 16, 20, 15}, Case{8, 9, 10, 8}, Case{12, 12, 13, 11}}) {
        defaults.setDouble(c.stored, key);
        // Writing the default does not by itself change the table in this test; this call applies
        // it.
        view.tableColumns().displayPreferencesDidChange();
        EXPECT_EQ(view.tableView()->font().pointSizeF(), c.shown) << c.stored;
        EXPECT_GE(view.tableView()->verticalHeader()->defaultSectionSize(), TAFilesViewColumns::kMinRowHeight);
        view.increaseFontSize();
        EXPECT_EQ(defaults.doubleForKey(key), c.afterIncrease) << c.stored;
        // Puts the starting value back, so that the step down is measured from the same size as
        // the step up.
        defaults.setDouble(c.stored, key);
        view.decreaseFontSize();
        EXPECT_EQ(defaults.doubleForKey(key), c.afterDecrease) << c.stored;
    }
    // A Date Modified column too narrow for every date style shows the date alone.
    const auto& columns = view.tableColumns().columns();
    const int date = int(std::find(columns.begin(), columns.end(), TAColumn::DateModified) - columns.begin());
    // The style follows the column's width: 400 pixels have room for date and time, while 20 are
    // too few for any style, and the fallback drops the time.
    view.tableView()->horizontalHeader()->resizeSection(date, 400);
    EXPECT_EQ(view.tableColumns().dateStyle(), (QSDateStyle{QSDateStyle::Medium, true}));
    view.tableView()->horizontalHeader()->resizeSection(date, 20);
    EXPECT_EQ(view.tableColumns().dateStyle(), (QSDateStyle{QSDateStyle::Medium, false}));
}

TEST_F(FilesWindowTest, SearchModeFindsFilesByNameOnTheRemoteMac) {
    auto& view = treeView();
    EXPECT_TRUE(view.validateUserInterfaceItem("doSaveShortcut", nullptr));
    view.userBeginSearch();
    ASSERT_TRUE(view.searchMode());
    auto* search = view.searchViewController();
    ASSERT_NE(search, nullptr);
    // The files table is moved into the search view rather than copied, so the same model and rows
    // serve both modes.
    EXPECT_TRUE(search->view()->isAncestorOf(view.tableView())) << "the results show in the files table";
    // The search starts with the folder that was being shown as its only scope.
    EXPECT_EQ(search->scopes(), std::vector<std::string>{"/Test"});
    EXPECT_FALSE(view.validateUserInterfaceItem("doSaveShortcut", nullptr)) << "search results have no folder";
    EXPECT_FALSE(view.validateUserInterfaceItem("userBeginSearch", nullptr));
    EXPECT_EQ(filesWindows().front()->window()->windowTitle(), "Files on Test Mac: Search");

    ASSERT_EQ(search->criterionCount(), 1u);
    // A new search has one criterion, whose text field is the only thing the test fills in.
    auto* field = search->criterionViewControllers().front()->view()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setText("needle");
    // One button both starts and stops a search; none is running yet, so this click starts it.
    QTest::mouseClick(search->searchStatusViewController()->searchStopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !search->searchStatusViewController()->searchInProgress(); }));
    // The end of the search and the rows in the table are waited for separately, as the results
    // may reach the table later than the status.
    ASSERT_TRUE(waitFor([&] { return view.model() && view.model()->rowCount() == 2; }));
    auto names = rowNames(view);
    // Sorted here because the order in which results arrive is not part of what is tested. One of
    // the two lies in "sub", so the search must go down into folders.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"needle-one.txt", "needle-two.txt"}));
    EXPECT_EQ(search->searchStatusViewController()->statusMessage(), "Search complete. Found 2 items.");

    // Back leaves search mode for the folder.
    view.doBack();
    ASSERT_TRUE(loaded(view));
    EXPECT_FALSE(view.searchMode());
    EXPECT_EQ(view.listing()->path(), std::optional<std::string>("/Test"));
    EXPECT_FALSE(search->view()->isVisible());
    EXPECT_TRUE(view.validateUserInterfaceItem("doSaveShortcut", nullptr));
}

TEST_F(FilesWindowTest, LinksInHeadingsEscapeEachPartOfTheirURL) {
    auto& view = treeView();
    const std::string url = view.heading().urlStringIncludingUsername(true, "/Test/a#b?c d");
    // In the user name "@" becomes %40 and ":" becomes %3A; in the path "#", "?" and the space
    // become %23, %3F and %20. The slashes between folders stay, and one is added at the end.
    EXPECT_EQ(url, "tamo://me%40work%3Ax@mac.example:2222/Test/a%23b%3Fc%20d/");
    // Reading the URL back undoes the escapes but keeps the slash at the end.
    EXPECT_EQ(TAShortcut::pathOfURL(url), std::optional<std::string>("/Test/a#b?c d/"));
    auto shortcut = TAShortcut::shortcutFromURL(url);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->username(), std::optional<std::string>("me@work:x"));
    EXPECT_EQ(shortcut->hostname(), std::optional<std::string>("mac.example"));
    // The root's own slash is followed by the one that is added to each path.
    EXPECT_EQ(view.heading().urlStringIncludingUsername(false, "/"), "tamo://mac.example:2222//") << "the root: two slashes";
}

TEST_F(FilesWindowTest, GetInfoShowsEveryFieldOfAFileAFolderAPackageAndALink) {
    auto& view = treeView();
    // Get Info of the selection opens the item's Info window.
    EXPECT_FALSE(view.validateUserInterfaceItem("doGetInfo", nullptr)) << "nothing selected";
    selectNamed(view, "beta.bin");
    ASSERT_TRUE(view.validateUserInterfaceItem("doGetInfo", nullptr));
    view.doGetInfo();
    // The count is taken right after the command, so the window must be registered at once, before
    // its contents have loaded.
    ASSERT_EQ(services_->windowManager().windowControllersOfClassNamed(TAGetInfoWindowController::kClassName).size(),
              1u);
    auto file = info("/Test/beta.bin");
    EXPECT_EQ(services_->windowManager().windowControllersOfClassNamed(TAGetInfoWindowController::kClassName).size(),
              1u) << "the open window of the same item comes to the front";
    auto* panel = file->activeInfoController();
    EXPECT_EQ(file->window()->windowTitle(), "Info: beta.bin");
    EXPECT_EQ(panel->nameField()->toPlainText(), "beta.bin");
    // 5,000 / 1,024 is about 4.88, shown as 4 KB: the units are of 1,024 bytes and the fraction is
    // cut off, not rounded up to 5.
    EXPECT_EQ(panel->valueOfRow("Size:"), "4 KB (5,000 bytes)");
    EXPECT_EQ(panel->valueOfRow("Where:"), "/Test/beta.bin");
    EXPECT_EQ(panel->valueOfRow("Computer:"), "Test Mac");
    // Nine characters are three each for owner, group and others. Which of them are set depends on
    // the machine's file mode mask, so only the length is checked.
    EXPECT_EQ(panel->valueOfRow("Permissions:").trimmed().size(), 9);
    // "--" is what a row shows without a value. The real group and owner vary by machine, so the
    // test asks only that there is one.
    EXPECT_NE(panel->valueOfRow("Group:"), "--");
    EXPECT_NE(panel->valueOfRow("Owner:"), "--");
    // Dates read the same in Get Info and the list: the locale's forms through one style.
    const QDateTime modified = QDateTime(QDate(2021, 6, 1), QTime(12, 0), QTimeZone::utc()).toLocalTime();
    EXPECT_EQ(panel->valueOfRow("Modified:"), (QSDateStyle{QSDateStyle::Long, true}.format(modified)));
    const auto& columns = view.tableColumns().columns();
    const int dateColumn = int(std::find(columns.begin(), columns.end(), TAColumn::DateModified) - columns.begin());
    QAbstractItemModel* listModel = view.tableView()->model();
    const int nameColumn = int(std::find(columns.begin(), columns.end(), TAColumn::Name) - columns.begin());
    // The row is found by its name, so the check does not depend on how the list is sorted. With
    // no match, value(0) gives an invalid index, which the assertion below reports.
    const QModelIndex betaRow =
        listModel->match(listModel->index(0, nameColumn), Qt::DisplayRole, "beta.bin", 1, Qt::MatchExactly).value(0);
    ASSERT_TRUE(betaRow.isValid());
    // The list shows the same moment in the Short style where the panel uses Long; both include
    // the time.
    EXPECT_EQ(listModel->index(betaRow.row(), dateColumn).data().toString(),
              (QSDateStyle{QSDateStyle::Short, true}.format(modified)));
    EXPECT_EQ(panel->valueOfRow("Locked:"), "No");
    EXPECT_TRUE(panel->valueOfRow("Original:").isEmpty());
    EXPECT_FALSE(panel->saveButton()->isEnabled()) << "nothing changed";

    // A folder's size is computed on request; a package counts as a folder.
    for (const char* path : {"/Test/sub", "/Test/Tool.app"}) {
        auto folder = info(path);
        auto* p = folder->activeInfoController();
        EXPECT_EQ(p->valueOfRow("Size:"), "click to calculate size") << path;
        p->doCalcSize();
        // Checked without a wait, as the text has to change within the call itself, before an
        // answer can have come.
        EXPECT_EQ(p->valueOfRow("Size:"), "Calculating size...");
        ASSERT_TRUE(waitFor([&] { return !p->isWaitingForDirSize(); }));
        // Only the ending is checked, as the test does not fix how the total of a folder is
        // counted.
        EXPECT_TRUE(p->valueOfRow("Size:").endsWith("bytes")) << p->valueOfRow("Size:").toStdString();
        folder->close();
    }

    // A link shows its original and is of the kind "Alias to".
    auto link = info("/Test/link");
    auto* l = link->activeInfoController();
    EXPECT_TRUE(l->valueOfRow("Kind:").startsWith("Alias to ")) << l->valueOfRow("Kind:").toStdString();
    // The ending is enough: what matters is that the link leads to alpha.txt, not how the path
    // before it is written.
    EXPECT_TRUE(l->valueOfRow("Original:").endsWith("alpha.txt")) << l->valueOfRow("Original:").toStdString();
    // Show Original: a files window of the folder with the original selected, and that one again next time.
    l->doShowOriginal();
    // The first window already shows "/Test", where the original lies, but a second one is opened
    // all the same. The second request below then reuses that window and the count stays at two.
    ASSERT_EQ(filesWindows().size(), 2u);
    auto& shown = *filesWindows().back()->filesViewController();
    ASSERT_TRUE(loaded(shown));
    ASSERT_TRUE(waitFor([&] { return shown.selection().selectedFileItems().size() == 1; }));
    EXPECT_EQ(shown.selection().selectedFileItems().front()->fileName(), "alpha.txt");
    l->doShowOriginal();
    EXPECT_EQ(filesWindows().size(), 2u);

    file->close();
    link->close();
}

TEST_F(FilesWindowTest, GetInfoRenamesThroughTheAgentAndShowsTheCommentsReadOnly) {
    auto& view = treeView();
    auto window = info("/Test/Gamma.txt");
    auto* panel = window->activeInfoController();
    // Changing the name is what enables Save, which was disabled for an unchanged item.
    panel->nameField()->setPlainText("Delta.txt");
    ASSERT_TRUE(panel->saveButton()->isEnabled());
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    // A rename has two stages, the save and then a refresh under the new name. Waiting for the
    // save alone could look at the panel while it still holds the old item.
    ASSERT_TRUE(waitFor([&] { return !panel->saveInProgress() && !panel->refreshInProgress() && panel->fileItem() &&
                                     panel->fileItem()->fileName() == "Delta.txt"; }));
    EXPECT_FALSE(panel->isDisplayingError()) << panel->errorDetails().toStdString();
    EXPECT_EQ(window->window()->windowTitle(), "Info: Delta.txt");
    EXPECT_EQ(panel->valueOfRow("Where:"), "/Test/Delta.txt");
    // Looks at the disk itself, so a panel that only showed the new name would not pass.
    EXPECT_TRUE(tamo::testing::pathExists(agent_->testTree() / "Delta.txt"));
    EXPECT_FALSE(tamo::testing::pathExists(agent_->testTree() / "Gamma.txt"));
    // Nothing asks the files view to refresh here; it has to learn of the rename by itself.
    ASSERT_TRUE(waitFor([&] { return view.listing()->itemNamed("Delta.txt") != nullptr; }));

    // The agent changes names only: the comments are shown read-only, so
    // nothing typed there is lost on a save that cannot keep it.
    ASSERT_TRUE(panel->commentsField()->isReadOnly());
    panel->commentsField()->setFocus();
    // Uses real key strokes, because a read-only field refuses typing but would still accept text
    // set by the program.
    QTest::keyClicks(panel->commentsField(), "a note");
    EXPECT_EQ(panel->commentsField()->toPlainText(), "");
    EXPECT_FALSE(panel->saveButton()->isEnabled());

    // A name the agent refuses shows its reason in place of the panel.
    panel->nameField()->setPlainText("alpha.txt");
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel->isDisplayingError(); }));
    EXPECT_TRUE(panel->errorDetails().contains("already exists")) << panel->errorDetails().toStdString();

    // Escape closes it, as it does a panel.
    QWidget* shown = window->window();
    shown->activateWindow();
    // The key is to be handled as in normal use, so the window has to be the active one first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !shown->isVisible(); }));
    window->close();
}

// A connection lost under a window showing a folder: the table empties, its
// header goes and the heading says "Disconnected."; a command still at hand
// (a context menu opened before) answers "No longer connected" and starts
// nothing that would wait.
TEST_F(FilesWindowTest, ALostConnectionEmptiesTheWindowAndItsCommandsSaySo) {
    auto& view = treeView();
    selectNamed(view, "alpha.txt");
    // Built while the connection is still up, so that its Download action is enabled and can be
    // triggered after the loss.
    std::unique_ptr<QMenu> menu(view.contextMenu());
    QAction* download = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().startsWith("Download")) download = a;
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->isEnabled());
    auto list = connection_->clientTaskList();
    // Counted before the loss, with the list itself held, so the comparison at the end does not
    // depend on what the connection still offers by then.
    const std::size_t tasksBefore = list->tasks().size();

    // Reports the loss directly to the connection, without stopping the agent, so the moment at
    // which it happens is known.
    connection_->connectionFailedWithErrorMessage(TAConnection::kConnectionLostText);
    ASSERT_TRUE(waitFor([&] { return view.heading().headingText().contains("Disconnected."); })) << view.heading().headingText().toStdString();
    EXPECT_TRUE(view.tableView()->horizontalHeader()->isHidden());
    // Either no model or one without rows will do; the user sees an empty table in both cases.
    EXPECT_EQ(view.model() ? view.model()->rowCount() : 0, 0);

    // The action was enabled when the menu was built and is not checked again by the menu, so the
    // command itself has to notice that the connection is gone.
    download->trigger();
    QSSheet* sheet = view.lastSheet();
    ASSERT_NE(sheet, nullptr);
    auto* heading = sheet->dialog() ? sheet->dialog()->findChild<QLabel*>("txtHeading") : nullptr;
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "No longer connected");
    EXPECT_EQ(list->tasks().size(), tasksBefore) << "no task was started";
    sheet->endSheetWithOkAction();
}

TEST_F(FilesWindowTest, ClosingTheLastFilesWindowEndsTheConnectionAfterAskingAboutRunningTasks) {
    treeView();
    auto first = filesWindows().front();
    auto second = TAFilesWindowController::make(connection_, "/Test/sub");
    second->showWindow();
    auto task = TATask::taskWithConnection<LongOperation>(connection_);
    // The name has quotation marks of its own, to show that the sheet's text puts it between
    // quotes without altering it.
    task->setName("Copy \"big\"");
    task->start();
    ASSERT_TRUE(task->running());

    // One of two windows closes at once and keeps the connection.
    EXPECT_TRUE(second->tasksInterruptedByClosing().empty());
    second->performClose();
    EXPECT_EQ(filesWindows().size(), 1u);
    EXPECT_TRUE(connection_->isConnected());

    // The last one asks first, also for a task that is no transfer; Cancel keeps all.
    first->performClose();
    // The window must still be there while the sheet waits for an answer; performClose only asks.
    ASSERT_NE(first->disconnectSheet(), nullptr);
    EXPECT_EQ(visibleWidget<QLabel>("txtHeading")->text(), "Disconnect from \"Test Mac\"?");
    EXPECT_TRUE(visibleWidget<QLabel>("txtBody")->text().contains("\"Copy \"big\"\" is still in progress"));
    first->disconnectSheet()->endSheetWithCancelAction();
    EXPECT_EQ(filesWindows().size(), 1u);
    EXPECT_TRUE(task->running());
    EXPECT_TRUE(connection_->isConnected());

    // Two tasks are counted, in the plural.
    auto other = TATask::taskWithConnection<LongOperation>(connection_);
    other->start();
    first->performClose();
    ASSERT_NE(first->disconnectSheet(), nullptr);
    EXPECT_TRUE(visibleWidget<QLabel>("txtBody")->text().startsWith("There are 2 tasks in progress (transfers or "))
        << visibleWidget<QLabel>("txtBody")->text().toStdString();
    first->disconnectSheet()->endSheetWithCancelAction();

    // OK stops the tasks, closes the window and ends the connection.
    first->performClose();
    ASSERT_NE(first->disconnectSheet(), nullptr);
    first->disconnectSheet()->endSheetWithOkAction();
    // None of these checks waits: stopping both tasks, closing the window and ending the
    // connection all have to be done when the OK action returns.
    EXPECT_TRUE(task->aborted());
    EXPECT_TRUE(other->aborted());
    EXPECT_TRUE(filesWindows().empty());
    EXPECT_FALSE(connection_->isConnected());
}

TEST_F(FilesWindowTest, ClosingTheOnlyWindowWithoutTasksDisconnectsWithoutAsking) {
    auto& view = treeView();
    (void)view;
    // Held here because the controller is asked for its sheet after its window has gone.
    auto window = filesWindows().front();
    window->performClose();
    // No sheet means that nothing was asked: with no tasks running there is nothing to warn about.
    EXPECT_EQ(window->disconnectSheet(), nullptr);
    EXPECT_TRUE(filesWindows().empty());
    EXPECT_FALSE(connection_->isConnected());
}

// A person looks at these pictures: the files window with a real listing,
// an Info window, and the files window in search mode.
TEST_F(FilesWindowTest, SmokeScreenshotsOfAFilesWindowAndAnInfoWindow) {
    auto& view = treeView();
    auto window = filesWindows().front();
    // A fixed size keeps the pictures comparable from one run to the next.
    window->window()->resize(780, 420);
    selectNamed(view, "beta.bin");
    // Lets pending layout and selection changes take effect, so that the picture shows them.
    QCoreApplication::processEvents();
    // Without the variable the pictures go into a "screenshots" folder under the current
    // directory.
    const char* binary = std::getenv("TAMO_BINARY_DIR");
    const std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "screenshots";
    // Does nothing if the folder is already there, and pictures from an earlier run are
    // overwritten.
    std::filesystem::create_directories(folder);
    const QPixmap files = window->window()->grab();
    // The test checks only that each picture was taken and saved; its contents are left to the
    // person who looks at it.
    EXPECT_FALSE(files.isNull());
    EXPECT_TRUE(files.save(QString::fromStdString((folder / "files-window.png").string())));

    auto infoWindow = info("/Test/link");
    QCoreApplication::processEvents();
    const QPixmap panel = infoWindow->window()->grab();
    EXPECT_FALSE(panel.isNull());
    EXPECT_TRUE(panel.save(QString::fromStdString((folder / "info-window.png").string())));

    // Uses the window already photographed, which changes over to search mode without a search
    // being run.
    view.userBeginSearch();
    QCoreApplication::processEvents();
    const QPixmap search = window->window()->grab();
    EXPECT_FALSE(search.isNull());
    EXPECT_TRUE(search.save(QString::fromStdString((folder / "files-window-search.png").string())));
}

}  // namespace
