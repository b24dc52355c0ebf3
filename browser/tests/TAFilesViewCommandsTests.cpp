// The files view's item commands, type-select and drag and drop: the drop
// decision as a table over built drag data, then each command offscreen
// against the real agent on a pipe, checked on the remote and local disks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "browser/TABrowserConnectionServices.h"
#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesDirectSave.h"
#include "browser/TAFilesDragAndDrop.h"
#include "browser/TAFilesTypeSelect.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TAIconCache.h"
#include "browser/tests/BrowserTestSupport.h"
#include "protocol/TAFileItem.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSSheet.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "windows/TAPrefs.h"
#include "tasks/TATaskMgr.h"
#include "testing/AgentHarness.h"
#include "testing/LogCapture.h"
#include "testing/MacTree.h"
#include "testing/TempDir.h"

using browsertest::waitFor;
namespace dnd = TAFilesDragAndDrop;
namespace fs = std::filesystem;

namespace {

// ---- The drop decision ----

QMimeData* remoteDrag(std::int32_t connection, std::vector<std::string> paths) {
    // Built by the module's own function, so the descriptor carries this process's drag token,
    // unlike the one from foreignDrag. The caller owns the returned data.
    return dnd::mimeDataForRemoteItems(connection, paths);
}

// Our descriptor as another process (or an earlier run) would write it.
QMimeData* foreignDrag(std::int32_t connection, const std::string& path) {
    // Uses the same keys and the same data type as a drag of ours, and a matching connection when
    // called with 7. What differs is the token, so a refusal can be put down to that.
    PlistDictionary d{{dnd::kConnectionIdKey, PlistValue(std::int64_t(connection))},
                      {dnd::kRemotePathsKey, PlistValue(PlistArray{PlistValue(path)})},
                      {dnd::kDragTokenKey, PlistValue(std::string("another-process"))}};
    const Bytes bytes = writeBinaryPropertyList(PlistValue(d));
    auto* data = new QMimeData;
    data->setData(dnd::kRemoteFileDescriptorType, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return data;
}

// Takes whole URL strings and not paths, so that a web link or a folder's trailing slash can be
// put into a drag as it stands.
QMimeData* localDrag(const QStringList& urls) {
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const auto& u : urls) list << QUrl(u);
    data->setUrls(list);
    return data;
}

// The shown folder /D/shown with the rows: 0 folder "sub", 1 file "f.txt", 2 folder "last".
dnd::DropPlace place(int row, bool above = false) {
    // Describes a drop target with no view behind it. A row outside 0 to 2, such as -1, leaves
    // targetPath unset and stands for a drop on no row, which concerns the shown folder itself.
    dnd::DropPlace p;
    p.connectionId = 7;
    p.shownFolder = "/D/shown";
    p.shownFolderHasParent = true;
    p.rowCount = 3;
    p.row = row;
    p.above = above;
    const char* names[] = {"sub", "f.txt", "last"};
    if (row >= 0 && row < 3) {
        p.targetPath = std::string("/D/shown/") + names[row];
        // Row 1 is the file "f.txt", the one row that cannot take a drop into itself. For local
        // files the destination then falls back to the shown folder.
        p.targetIsFolderLike = row != 1;
    }
    return p;
}

TEST(FilesDropDecisionTest, DropsOfEachKindGoWhereTheyShouldOrAreRefused) {
    using K = dnd::DropKind;
    // The data pointer is owning: the loop below takes it over and frees it, so the table can be
    // walked once. The destination is compared only where the drop is accepted.
    struct Case {
        const char* what;
        QMimeData* data;
        dnd::DropPlace where;
        bool option;
        K kind;
        Qt::DropAction action;
        const char* destination;
    };
    // A shown folder of "/" without a parent is the list of disks. There is no folder here to
    // receive files, so the local drop is refused.
    dnd::DropPlace disks = place(-1);
    disks.shownFolder = "/";
    disks.shownFolderHasParent = false;
    dnd::DropPlace belowLast = place(2);
    // Row 2, the folder "last", is still named as the target although the pointer is below it. The
    // drop has to be refused here, or items would land in "last" when the user aimed at empty
    // space.
    belowLast.pointerBelowLastRow = true;
    dnd::DropPlace intoChild = place(0);  // "sub" shown as a row of a folder listing "sub" is dragged from above
    // The first part of a path is its disk. "/D/other/x" onto "/D/shown/sub" stays on D and moves;
    // "/E/x" comes from another disk and copies. A drag is refused as a whole when one of its
    // items does not fit: "/D/shown/f.txt" alone may go into "sub", but not together with "sub"
    // itself.
    const Case cases[] = {
        {"local files on a folder row", localDrag({"file:///tmp/a", "file:///tmp/b/"}), place(0), false, K::LocalFiles,
         Qt::CopyAction, "/D/shown/sub"},
        {"local files on a file row go to the shown folder", localDrag({"file:///tmp/a"}), place(1), false, K::LocalFiles,
         Qt::CopyAction, "/D/shown"},
        {"local files on the list of disks", localDrag({"file:///tmp/a"}), disks, false, K::None, Qt::IgnoreAction, ""},
        {"a web link among the files", localDrag({"file:///tmp/a", "https://example.com/x"}), place(0), false, K::None,
         Qt::IgnoreAction, ""},
        {"remote items from another folder onto a folder row", remoteDrag(7, {"/D/other/x"}), place(0), false,
         K::RemoteItems, Qt::MoveAction, "/D/shown/sub"},
        {"the same with Option copies", remoteDrag(7, {"/D/other/x"}), place(0), true, K::RemoteItems, Qt::CopyAction,
         "/D/shown/sub"},
        {"from another disk copies", remoteDrag(7, {"/E/x"}), place(-1), false, K::RemoteItems, Qt::CopyAction, "/D/shown"},
        {"items of the shown folder onto a folder row move", remoteDrag(7, {"/D/shown/f.txt"}), place(0), false,
         K::RemoteItems, Qt::MoveAction, "/D/shown/sub"},
        {"items of the shown folder onto a file row", remoteDrag(7, {"/D/shown/sub"}), place(1), false, K::None,
         Qt::IgnoreAction, ""},
        {"a folder onto itself", remoteDrag(7, {"/D/shown/sub", "/D/shown/f.txt"}), place(0), false, K::None,
         Qt::IgnoreAction, ""},
        {"a folder into its own descendant", remoteDrag(7, {"/D"}), place(0), false, K::None, Qt::IgnoreAction, ""},
        {"the shown folder's ancestor onto no row", remoteDrag(7, {"/D/shown"}), place(-1), false, K::None,
         Qt::IgnoreAction, ""},
        {"a name that only starts like the target is no ancestor", remoteDrag(7, {"/D/shown/su"}), intoChild, false,
         K::RemoteItems, Qt::MoveAction, "/D/shown/sub"},
        {"just below the last row", remoteDrag(7, {"/D/other/x"}), belowLast, false, K::None, Qt::IgnoreAction, ""},
        {"another connection's items", remoteDrag(8, {"/D/other/x"}), place(0), false, K::None, Qt::IgnoreAction, ""},
        {"another process's items", foreignDrag(7, "/D/other/x"), place(0), false, K::None, Qt::IgnoreAction, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QMimeData> data(c.data);
        // The third argument is the Option key, taken from the case, and the fourth is Command,
        // which is off throughout the table and gets its own checks further down.
        const auto d = dnd::decideDrop(data.get(), c.where, c.option, false, true);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(d.action, c.action) << c.what;
        if (c.kind != K::None) {
            EXPECT_EQ(d.destination, c.destination) << c.what;
        }
    }

    // Both kinds at once: the remote descriptor speaks for the drag.
    std::unique_ptr<QMimeData> mixed(remoteDrag(7, {"/D/other/x"}));
    mixed->setUrls({QUrl("file:///tmp/a")});
    EXPECT_EQ(dnd::decideDrop(mixed.get(), place(0), false, false, true).kind, K::RemoteItems);
    std::unique_ptr<QMimeData> mixedForeign(foreignDrag(7, "/D/other/x"));
    // The drag is now one that would be accepted if the stranger's descriptor were simply skipped
    // and the file URL used in its place.
    mixedForeign->setUrls({QUrl("file:///tmp/a")});
    EXPECT_EQ(dnd::decideDrop(mixedForeign.get(), place(0), false, false, true).kind, K::None)
        << "a stranger's remote paths are not uploaded as local files either";

    // Command forces a move across disks, but never of a disk.
    std::unique_ptr<QMimeData> crossing(remoteDrag(7, {"/E/x"}));
    EXPECT_EQ(dnd::decideDrop(crossing.get(), place(0), false, true, true).action, Qt::MoveAction);
    // "/E" has a single part, so it is a disk, whereas "/E/x" above is an item on one. The same
    // keys give a copy here and a move there.
    std::unique_ptr<QMimeData> disk(remoteDrag(7, {"/E"}));
    EXPECT_EQ(dnd::decideDrop(disk.get(), place(0), false, true, true).action, Qt::CopyAction);
}

TEST(FilesDropDecisionTest, DirectSaveTakesLocalFolderURIsOnly) {
    // The temporary folder exists, but x.txt is not created: the function answers with the folder
    // part of the URI and needs just that to be there.
    fs::path here = fs::temp_directory_path();
    EXPECT_EQ(TAFilesDirectSave::folderOfWrittenBackURI("file://" + (here / "x.txt").string()), here.string());
    EXPECT_EQ(TAFilesDirectSave::folderOfWrittenBackURI("file://localhost" + (here / "x.txt").string()), here.string());
    // The path part exists on this machine, so the refusal comes from the host name. An empty host
    // and "localhost" both count as local.
    EXPECT_FALSE(TAFilesDirectSave::folderOfWrittenBackURI("file://elsewhere.example" + (here / "x.txt").string()));
    EXPECT_FALSE(TAFilesDirectSave::folderOfWrittenBackURI("http://example.com/x.txt"));
    EXPECT_FALSE(TAFilesDirectSave::folderOfWrittenBackURI("file:///no/such/folder/x.txt"));
    // The callback would report success, so the "F" shows that an unusable folder is turned down
    // whatever the callback would say.
    EXPECT_EQ(TAFilesDirectSave::handOver("file:///no/such/folder/x.txt", [](const std::string&) { return true; }), "F");
}

// ---- The commands against the agent ----

class FilesCommandsTest : public browsertest::ApplicationWithAgentTest {
protected:
    void SetUp() override {
        // Set before the application starts, so that downloads without an explicit target land in
        // this test's own temporary folder.
        QSUserDefaults::standardUserDefaults().setObject(PlistValue(downloads_.path()), TAPrefs::kDownloadDirectoryKey);
        startAsMe({TAFilesViewCommands::kMaxTrashWithoutWarningKey, TAFilesViewCommands::kMaxCopyWithoutWarningKey,
                   TAFilesViewCommands::kMaxMoveWithoutWarningKey, TAFilesViewCommands::kMaxNewWindowsWithoutWarningKey},
                  "secret");
        // A failed ASSERT inside startAsMe leaves only that function. Without this check SetUp
        // would go on and use an agent that may not have started.
        if (HasFatalFailure()) return;
        const auto& tree = agent_->testTree();
        // The names are chosen for their order: alpha.txt, bed.txt, Beta.txt, sub when case is
        // ignored. The type-select and selection band tests rely on bed.txt coming right after
        // alpha.txt and just before Beta.txt.
        tree.writeFile("alpha.txt", "alpha");
        tree.writeFile("Beta.txt", "beta");
        tree.writeFile("bed.txt", "bed");
        tree.writeFile("sub/inner.txt", "inner");
        // The window comes up some time after the start, and the rows some time after openPath.
        // Both waits are needed before a test may ask for a row or a point in the table.
        ASSERT_TRUE(waitFor([&] { return filesWindow() != nullptr; }));
        view_ = filesWindow()->filesViewController();
        view_->openPath("/Test");
        ASSERT_TRUE(loaded(*view_));
    }

    // Selects through the listing's items and then checks that the table took them all. An item
    // that is in the listing but has no row yet cannot be selected, so after a change a test must
    // wait for loaded first.
    void select(const std::vector<std::string>& names) {
        std::vector<TAFilesViewController::ItemPtr> items;
        for (const auto& n : names) items.push_back(view_->listing()->itemNamed(n));
        view_->selection().selectItems(items);
        ASSERT_EQ(view_->selection().selectedFileItems().size(), names.size());
    }

    std::size_t indexOfRow(const std::string& name) const {
        for (int row = 0; row < view_->model()->rowCount(); ++row)
            if (view_->model()->itemAt(row)->fileName() == name) return std::size_t(row);
        // Records the failure and answers row 0, so that the caller can go on without an invalid
        // index; the test still fails and names the missing item.
        ADD_FAILURE() << name;
        return 0;
    }

    // The centre of the row's Name cell in the viewport's coordinates, as mouse events and
    // handleDrop take it. A point goes stale when rows above are added or removed or columns
    // change width.
    QPoint rowPoint(const std::string& name) const {
        auto* table = view_->tableView();
        return table->visualRect(view_->model()->index(int(indexOfRow(name)), 0)).center();
    }

    std::string selectedName() const {
        auto items = view_->selection().selectedFileItems();
        // Anything but a single selection is given as its count in brackets, such as "(2)", so a
        // failed comparison shows how many rows were selected.
        return items.size() == 1 ? items.front()->fileName() : std::string("(") + std::to_string(items.size()) + ")";
    }

    // Answers the sheet the last command showed.
    void answer(const std::string& entry, bool ok = true) {
        // Acts on the latest sheet, so it must come right after the command that shows one. The
        // entry is ignored when the sheet has no input field, which is why plain confirmations are
        // answered with an empty text.
        QSSheet* sheet = view_->lastSheet();
        ASSERT_NE(sheet, nullptr);
        if (sheet->inputField()) sheet->inputField()->setText(QString::fromStdString(entry));
        if (ok) sheet->endSheetWithOkAction();
        else sheet->endSheetWithCancelAction();
    }

    std::string lastSheetHeading() const {
        QSSheet* sheet = view_->lastSheet();
        // The label is found by its object name. With no sheet, dialog or label the heading is
        // empty, so a comparison fails instead of crashing.
        auto* label = sheet && sheet->dialog() ? sheet->dialog()->findChild<QLabel*>("txtHeading") : nullptr;
        return label ? label->text().toStdString() : std::string();
    }

    // downloads_ receives what is downloaded without naming a folder. local_ serves as the source
    // of uploads and as the target where a test names one.
    tamo::testing::TempDir downloads_;
    tamo::testing::TempDir local_;
    TAFilesViewController* view_ = nullptr;
};

TEST_F(FilesCommandsTest, NewFolderAndRenameRefuseUnusableNamesBeforeSendingAnything) {
    for (const char* bad : {"a/b", ".", "..", ""}) {
        view_->newFolderButtonPressed();
        // Kept to tell the two outcomes apart: an unusable name brings up a second sheet, while an
        // empty one shows nothing further, so the latest sheet is still the one that asked.
        QSSheet* asked = view_->lastSheet();
        answer(bad);
        if (*bad) EXPECT_EQ(lastSheetHeading(), "The folder could not be created") << bad;
        else EXPECT_EQ(view_->lastSheet(), asked) << "no name only beeps";
    }
    view_->newFolderButtonPressed();
    // The length is given because the text has a NUL inside: n, u, l, NUL, h, e, r, e are 8
    // characters. Without it the string would end after "nul", which is a usable folder name.
    answer(std::string("nul\0here", 8));
    EXPECT_EQ(lastSheetHeading(), "The folder could not be created");

    view_->newFolderButtonPressed();
    answer("Fresh");
    ASSERT_TRUE(waitFor([&] { return fs::is_directory(remote("Fresh")); }));

    select({"alpha.txt"});
    view_->renameButtonPressed();
    answer("alpha.txt");
    // Keeping the old name has a heading of its own, "was not renamed", apart from the "could not
    // be renamed" of an unusable name.
    EXPECT_EQ(lastSheetHeading(), "The item was not renamed");
    // Unlike a new folder, a rename to an empty name does show a sheet. The refusals leave
    // alpha.txt selected, so it need not be selected again between turns.
    for (const char* bad : {"x/y", "..", ""}) {
        view_->renameButtonPressed();
        answer(bad);
        EXPECT_EQ(lastSheetHeading(), "The item could not be renamed") << bad;
    }
    view_->renameButtonPressed();
    answer("omega.txt");
    // The rename is followed in three stages: the disk first, then the cached listing, then the
    // selection. They are reached one after another, so each has its own wait.
    ASSERT_TRUE(waitFor([&] { return exists(remote("omega.txt")); }));
    EXPECT_FALSE(exists(remote("alpha.txt")));
    EXPECT_TRUE(waitFor([&] { return view_->listing()->itemNamed("omega.txt") != nullptr; }));
    // The renamed item is selected, also once every queued update of the rename has run.
    EXPECT_TRUE(waitFor([&] { return selectedName() == "omega.txt"; }));
    (void)waitFor([] { return false; }, std::chrono::milliseconds(300));  // what is still queued runs
    EXPECT_EQ(selectedName(), "omega.txt");
}

TEST_F(FilesCommandsTest, DownloadWarningsNameInvisibleItemsLinksAndLargeCounts) {
    // Items made by hand, with no files behind them: the warnings depend on the flags and on the
    // number of items, not on the disk.
    auto item = [](const std::string& name, bool invisible, bool alias, bool link) {
        auto i = TAFileItem::item();
        i->setFileName(name);
        i->setInvisible(invisible);
        i->setAlias(alias);
        i->setSymlink(link);
        return i;
    };
    // Joins the headings with a bar after each, so one comparison covers the number of warnings,
    // their wording and their order. An empty string means that nothing is asked.
    auto headings = [&](const std::vector<TAFilesViewController::ItemPtr>& items) {
        std::string out;
        for (const auto& w : view_->transfers().collectConfirmationWarningsForDownloadingItems(items)) out += w.heading + "|";
        return out;
    };
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.setObject(PlistValue(std::int64_t(2)), TAFilesViewTransfers::kDownloadThresholdKey);
    // One item entered five times, so the limit goes by entries and not by different items. Five
    // pass without a question and the sixth brings the warning: the limit itself is still allowed.
    std::vector<TAFilesViewController::ItemPtr> five(5, item("f", false, false, false));
    EXPECT_EQ(headings(five), "") << "a threshold below 5 counts as 5";
    five.push_back(item("g", false, false, false));
    EXPECT_EQ(headings(five), "Download 6 items?|");
    // One item can raise two warnings, and the invisible one comes first.
    EXPECT_EQ(headings({item(".hidden", true, true, false)}), "Download invisible item?|Download alias?|");
    // Aliases and symbolic links share one warning, and each kind takes its own plural: two
    // aliases and one link give "aliases and symbolic link".
    EXPECT_EQ(headings({item("a", false, true, false), item("b", false, true, false), item("c", false, false, true)}),
              "Download aliases and symbolic link?|");
    const auto links = view_->transfers().collectConfirmationWarningsForDownloadingItems(
        {item("a", false, false, true), item("b", false, false, true), item("c", false, false, true)});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].heading, "Download symbolic links?");
    // rfind from position 0 tests whether the body starts with this sentence; what follows it is
    // left open.
    EXPECT_EQ(links[0].body.rfind("3 of the items you have selected are symbolic links.", 0), 0u) << links[0].body;
    defaults.setObject(PlistValue(true), TAFilesViewTransfers::kDontWarnAliasKey);
    defaults.setObject(PlistValue(true), TAFilesViewTransfers::kDontWarnInvisibleKey);
    // The item is a symbolic link as well, and yet nothing is asked, so the alias setting silences
    // the warning about links too.
    EXPECT_EQ(headings({item(".hidden", true, true, true)}), "");
    // Removed again so that the settings do not hush or trigger warnings in the download below.
    defaults.removeObjectForKey(TAFilesViewTransfers::kDontWarnAliasKey);
    defaults.removeObjectForKey(TAFilesViewTransfers::kDontWarnInvisibleKey);
    defaults.removeObjectForKey(TAFilesViewTransfers::kDownloadThresholdKey);

    // With a warning the items wait for the sheet; Continue Download fetches them.
    view_->newFolderButtonPressed();
    answer("Fresh");
    ASSERT_TRUE(waitFor([&] { return view_->listing()->itemNamed("Fresh") != nullptr; }));
    ASSERT_TRUE(loaded(*view_)) << "the new folder's row is in the table, where it can be selected";
    select({"alpha.txt", "Beta.txt", "bed.txt", "sub", "Fresh"});
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(std::int64_t(0)), TAFilesViewTransfers::kDownloadThresholdKey);
    auto items = view_->selection().selectedFileItems();
    // Five items are selected, which is still within the lowest limit. Adding the first one again
    // makes 6 entries and brings up the sheet, even though the stored threshold is 0.
    items.push_back(items.front());
    // With a warning to show, this call puts up the sheet and holds the items back. The download
    // starts when the sheet is answered.
    view_->transfers().preflightDownloadFileItems(items, local_.path());
    // The sheet's heading is the warning's own heading with a space after it, which the comparison
    // has to include.
    EXPECT_EQ(lastSheetHeading(), "Download 6 items? ");
    answer("");
    // Waits for a file inside the folder as well as one beside it, in the folder that was passed
    // in and not in the default download folder.
    ASSERT_TRUE(waitFor([&] { return exists(local_ / "sub/inner.txt") && exists(local_ / "bed.txt"); }));
}

TEST_F(FilesCommandsTest, TrashAsksAtItsLimitAndMovesItemsAwayFromTheFolder) {
    // A limit of 1 asks for a single item already. The trash asks on reaching its limit, while the
    // download warning comes after its limit is passed.
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(std::int64_t(1)), TAFilesViewCommands::kMaxTrashWithoutWarningKey);
    select({"Beta.txt"});
    view_->deleteSelectedFiles();
    EXPECT_EQ(lastSheetHeading(), "Are you sure you want to move \"Beta.txt\" to the Trash?");
    answer("", false);
    // Cancelling must leave the item alone, and the selection survives it, so the same command can
    // be given again straight away.
    EXPECT_TRUE(exists(remote("Beta.txt")));
    view_->deleteSelectedFiles();
    answer("");
    ASSERT_TRUE(waitFor([&] { return !exists(remote("Beta.txt")); }));
}

TEST_F(FilesCommandsTest, DropsCopyAndMoveBetweenRemoteFoldersAndUploadLocalFiles) {
    // Moving into a folder of the shown folder: a drop onto its row.
    std::unique_ptr<QMimeData> drag(view_->mimeDataForRows({int(indexOfRow("bed.txt"))}));
    const QPoint onSub = rowPoint("sub");
    // The result says that the drop was accepted. The move itself runs on the agent afterwards, so
    // the disk is checked with a wait.
    ASSERT_TRUE(view_->handleDrop(drag.get(), onSub, true));
    ASSERT_TRUE(waitFor([&] { return exists(remote("sub/bed.txt")); }));
    EXPECT_FALSE(exists(remote("bed.txt")));

    // A folder never goes into itself.
    std::unique_ptr<QMimeData> self(view_->mimeDataForRows({int(indexOfRow("sub"))}));
    // The refusal is known at once from the paths, so there is nothing to wait for.
    EXPECT_FALSE(view_->handleDrop(self.get(), onSub, true));

    // Copy: the command behind a drop with Option.
    ASSERT_NE(view_->commands().reallyCopyFiles({"/Test/Beta.txt"}, "/Test/sub"), nullptr);
    ASSERT_TRUE(waitFor([&] { return exists(remote("sub/Beta.txt")); }));
    EXPECT_TRUE(exists(remote("Beta.txt")));
    // A null result means that no task was started. The pointer is the whole answer here, unlike
    // the copy above, whose effect is awaited on disk.
    EXPECT_EQ(view_->commands().reallyMoveFiles({"/Test/sub"}, "/Test/sub/inner"), nullptr) << "into its own descendant";

    // Files from the file manager dropped on a file row go to the shown folder.
    const std::string file = local_.writeFile("upload me.txt", "from here");
    std::unique_ptr<QMimeData> files(new QMimeData);
    // The name has spaces, so the URL is made by fromLocalFile and the name must come out
    // unchanged on the other side.
    files->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    ASSERT_TRUE(view_->handleDrop(files.get(), rowPoint("alpha.txt"), true));
    // The size is checked too, since the file may exist before its contents are complete: "from
    // here" is 9 bytes.
    ASSERT_TRUE(waitFor([&] { return exists(remote("upload me.txt")) && fs::file_size(remote("upload me.txt")) == 9; }));
}

TEST_F(FilesCommandsTest, AFileManagerNamingAFolderThroughDirectSaveGetsTheDownloadThere) {
    // Two rows are dragged, one of them a folder, while the URI below names only alpha.txt. The
    // file manager's answer is used for its folder, and both rows go there.
    const std::vector<int> rows = {int(indexOfRow("alpha.txt")), int(indexOfRow("sub"))};
    const std::string uri = QUrl::fromLocalFile(QString::fromStdString(local_ / "alpha.txt")).toString().toStdString();
    // The callback turns the started task into a yes or no, and handOver reports "S" for yes. That
    // answer is given when the download has begun, so the files are awaited separately.
    EXPECT_EQ(TAFilesDirectSave::handOver(uri, [&](const std::string& folder) {
                  return view_->transfers().downloadRowsToDirectSaveFolder(rows, folder) != nullptr;
              }),
              "S");
    ASSERT_TRUE(waitFor([&] { return exists(local_ / "alpha.txt") && exists(local_ / "sub/inner.txt"); }));
}

TEST_F(FilesCommandsTest, TypeSelectFindsNamesInTheShownOrderAndStartsAgainAfterAPause) {
    auto* table = view_->tableView();
    table->setFocus();
    QTest::keyClicks(table, "BE");
    EXPECT_EQ(selectedName(), "bed.txt") << "the first of bed.txt and Beta.txt in name order, regardless of case";
    // The letter is added to the two before it. "BEt" no longer fits bed.txt and moves on to
    // Beta.txt, whereas a lone "t" would match nothing here.
    QTest::keyClicks(table, "t");
    EXPECT_EQ(selectedName(), "Beta.txt");
    table->updateKeystrokeBuffer();  // what the pause does
    // No name starts with "sx". After the "s" alone "sub" is found, and it still shares one
    // character with "sx", so it stays selected.
    QTest::keyClicks(table, "sx");
    EXPECT_EQ(selectedName(), "sub") << "the longest common prefix";
    table->updateKeystrokeBuffer();
    QTest::keyClicks(table, "q");
    EXPECT_EQ(selectedName(), "sub") << "nothing shares a character: the selection stays";

    // A typed "é" (one code point) finds a name written e + U+0301, and the name sorts beside the e's.
    const std::string decomposed = "e\xCC\x81" "t\xC3\xA9.txt";
    agent_->testTree().writeFile(decomposed, "summer");
    // The file was written without the agent's knowledge, so no advisory adds it and the folder
    // has to be listed again.
    view_->doRefresh();
    ASSERT_TRUE(waitFor([&] { return view_->listing()->itemNamed(decomposed) != nullptr; }));
    ASSERT_TRUE(loaded(*view_));
    EXPECT_EQ(indexOfRow(decomposed), indexOfRow("bed.txt") + 2) << "after bed.txt and Beta.txt, before sub";
    table->updateKeystrokeBuffer();
    // The event carries the letter as a single code point, while the file's name holds a plain e
    // and a combining accent. They meet only when both are brought to the same composed form.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
    QApplication::sendEvent(table, &typed);
    EXPECT_EQ(selectedName(), decomposed);
}

// The names' table, and the walk over the rows that answers until it is
// made, answer as a walk over every row in row order would:
// the first row starting with the text, else the first sharing the most
// characters with it; names and texts composed and case-folded alike.
TEST(FilesTypeSelect, FindsWhatAWalkOverTheRowsFinds) {
    // The plain rule that both fast forms are measured against. Each name and the typed text are
    // composed, case-folded and split into code points, so that an accented letter counts as one
    // character and not as its bytes.
    const auto walk = [](const std::vector<std::string>& names, const QString& typed) {
        const QList<uint> text = typed.normalized(QString::NormalizationForm_C).toCaseFolded().toUcs4();
        // Starting from -1 and a length of 0 means that a name sharing nothing never becomes the
        // best, and -1 is the answer when no name shares a character.
        int best = -1, bestLength = 0;
        for (int row = 0; row < int(names.size()); ++row) {
            const QList<uint> name = QString::fromStdString(names[std::size_t(row)])
                                         .normalized(QString::NormalizationForm_C).toCaseFolded().toUcs4();
            int common = 0;
            while (common < name.size() && common < text.size() && name[common] == text[common]) ++common;
            // A complete match ends the walk at once, so the first such row wins even if an
            // earlier row shared part of the text.
            if (common == text.size()) return row;
            // Strictly greater, so the first of several equal rows is kept. For "ad" among "ab"
            // and "ac" both share one character, and row 0 is the answer.
            if (common > bestLength) best = row, bestLength = common;
        }
        return best;
    };
    // Pieces whose forms meet: cases, both normal forms, a letter folding to two, a shared lead byte.
    const std::vector<std::string> pieces = {"a", "A", "b", "e", "E", "\xC3\xA9", "e\xCC\x81", "\xC3\x89",
                                             "\xC3\xA0", "\xC3\x9F", "ss", " ", "1", "10", ".txt"};
    // The seed is fixed, so each run checks the same names and a failure can be repeated. The
    // numbers are reduced with a plain remainder, because the library's distributions may differ
    // between platforms.
    std::mt19937 random(52);
    const auto compose = [&](std::size_t most) {
        std::string text;
        // Takes 1 to the given number of pieces, never none, so there are no empty names and no
        // empty typed text. The start value is drawn once, before the loop.
        for (std::size_t n = random() % most + 1; n > 0; --n) text += pieces[random() % pieces.size()];
        return text;
    };
    for (std::size_t count : {1u, 7u, 200u, 1000u}) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) names.push_back(compose(5));
        // The table is filled with names already in folded form, whereas the walk over the rows
        // below gets the names as they are. Both are given the typed text unfolded.
        std::vector<std::string> folded;
        for (const auto& name : names) folded.push_back(TAFilesTypeSelect::foldedForm(name));
        TAFilesTypeSelect index;
        index.assign(folded);
        // Texts have up to 4 pieces and names up to 5, drawn from the same small set, so full
        // matches, partial ones and ties all have a good chance of turning up.
        for (int i = 0; i < 300; ++i) {
            const QString typed = QString::fromStdString(compose(4));
            const int expected = walk(names, typed);
            ASSERT_EQ(index.rowFor(typed), expected) << count << " names, typed " << typed.toStdString();
            // This form needs no table: it is given the number of rows and a function that answers
            // a pointer to a row's name.
            ASSERT_EQ(TAFilesTypeSelect::walk(
                          names.size(), [&](std::size_t row) { return &names[row]; }, typed),
                      expected)
                << "the rows' own walk, " << count << " names, typed " << typed.toStdString();
        }
        // None of the pieces holds a q, in either case or after folding, so this must be -1 for
        // each size of list.
        EXPECT_EQ(index.rowFor("q"), -1) << "no name shares a character";
    }
}

TEST_F(FilesCommandsTest, DoubleClickOrReturnDownloadsFilesAndOpensOneReadableFolder) {
    auto* table = view_->tableView();
    auto downloaded = [&](const std::string& name) { return tamo::testing::readTextIfAny(downloads_ / name); };
    // A double click on a file downloads it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint("alpha.txt"));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint("alpha.txt"));
    EXPECT_EQ(selectedName(), "alpha.txt");
    EXPECT_TRUE(waitFor([&] { return downloaded("alpha.txt") == "alpha"; })) << lastSheetHeading();
    // Return on several items, a folder among them, downloads them all.
    select({"Beta.txt", "sub"});
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return downloaded("Beta.txt") == "beta" && downloaded("sub/inner.txt") == "inner"; }));
    // With more than one item selected, Return downloads even the folder, so the view has to stay
    // where it was.
    EXPECT_EQ(view_->listing()->path(), "/Test");
    // Return on one folder opens it.
    select({"sub"});
    QTest::keyClick(table, Qt::Key_Return);
    // Checked without a wait: the view takes on the new listing at once, while its rows may still
    // be on their way. That is also why the step back below is followed by a wait for the rows.
    EXPECT_EQ(view_->listing()->path(), "/Test/sub");
    view_->doBack();
    ASSERT_TRUE(loaded(*view_));
    // A folder the agent cannot read stays closed.
    view_->listing()->itemNamed("sub")->setServerCantRead(true);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint("sub"));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowPoint("sub"));
    EXPECT_EQ(view_->listing()->path(), "/Test");
}

// The mouse on the viewport, as a hand moves it: a press on a row's name and
// a move start the drag of that row; from the blank rest of the Name cell
// the same motion selects rows instead.
TEST_F(FilesCommandsTest, PressingOnANameAndMovingDragsTheRowWhileTheBlankRestSelectsRows) {
    // Whether a drag ran and what it carried is read from the log, so the capture must be in place
    // before the first mouse event.
    tamo::testing::LogCapture log;
    auto* table = view_->tableView();
    QWidget* viewport = table->viewport();
    // Wide enough that the short names leave a blank part on the right of the cell. The rectangles
    // below depend on the width and must be taken after it is set.
    table->setColumnWidth(0, 400);
    const QRect alpha = table->visualRect(view_->model()->index(int(indexOfRow("alpha.txt")), 0));
    const QRect bed = table->visualRect(view_->model()->index(int(indexOfRow("bed.txt")), 0));
    auto moveWithButton = [&](QPoint from, QPoint to) {
        // The timer is tied to this object, so its callback cannot run once the lambda has
        // returned and the points it refers to are gone.
        QObject scope;
        // Should the platform's drag wait for the button, it is let go.
        QTimer::singleShot(500, &scope, [&] { QTest::mouseRelease(viewport, Qt::LeftButton, {}, to); });
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // A small step down comes first and the jump to the target second, so that the motion
        // begins on the pressed row.
        QTest::mouseMove(viewport, from + QPoint(0, 3));
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        // Longer than the 500 milliseconds of the timer, so its release has been sent before the
        // next motion begins.
        QTest::qWait(600);
    };
    const QPoint onName = alpha.topLeft() + QPoint(10, alpha.height() / 2);
    moveWithButton(onName, bed.topLeft() + QPoint(10, bed.height() / 2));
    EXPECT_TRUE(log.contains("pboard from drag: /Test/alpha.txt")) << "the drag carries the pressed row";
    EXPECT_TRUE(log.contains("draggedImage:endedAt:operation:")) << "a drag ran";
    EXPECT_EQ(selectedName(), "alpha.txt") << "the dragged row became the selection";

    // The log keeps what it has seen, so it is emptied before each motion. Otherwise the first
    // drag's lines would answer for the second.
    log.clear();
    // Five pixels from the right edge of a cell 400 wide, far beyond the end of the name.
    moveWithButton(QPoint(alpha.right() - 5, alpha.center().y()), QPoint(bed.right() - 5, bed.center().y()));
    EXPECT_FALSE(log.contains("draggedImage:endedAt:operation:")) << "no drag from the blank part";
    EXPECT_EQ(view_->selection().selectedRowCount(), 2u) << "alpha.txt and bed.txt (the next in name order) selected by the band";

    // The Size column draws its text at the cell's right edge: a press there
    // drags, one on its blank left part draws a band.
    const auto& columns = view_->model()->columns();
    // The column's place is looked up and not assumed. If there is no Size column, the result
    // equals the number of columns and the check below stops the test.
    const int size = int(std::find(columns.begin(), columns.end(), TAColumn::Size) - columns.begin());
    ASSERT_LT(std::size_t(size), columns.size());
    // The Name column is made narrow again so that the whole Size cell fits into the viewport. A
    // press outside the visible part would not reach the cell.
    table->setColumnWidth(0, 120);
    table->setColumnWidth(size, 200);
    // Starts from an empty selection, so that rows left over from the band above cannot be
    // mistaken for the result of the next motions.
    table->clearSelection();
    const QRect alphaSize = table->visualRect(view_->model()->index(int(indexOfRow("alpha.txt")), size));
    const QRect bedSize = table->visualRect(view_->model()->index(int(indexOfRow("bed.txt")), size));
    ASSERT_TRUE(viewport->rect().contains(alphaSize)) << "the whole Size cell is in view";
    log.clear();
    moveWithButton(QPoint(alphaSize.right() - 8, alphaSize.center().y()), QPoint(bedSize.right() - 8, bedSize.center().y()));
    EXPECT_TRUE(log.contains("pboard from drag: /Test/alpha.txt")) << "a press on the size drags its row";
    EXPECT_TRUE(log.contains("draggedImage:endedAt:operation:")) << "a drag ran";
    // The dragged names' picture is held at its edge nearest the pointer,
    // not a column's width away from it.
    int width = -1, height = -1, x = -1, y = -1;
    // Reads the picture's size and hold point from the log; with several such lines the last one
    // counts. "drag picture 120x18 held at 119,9" gives a width of 120 and an x of 119, which is
    // the right edge checked below. Without such a line the width stays -1 and the next check
    // fails.
    for (const std::string& line : log.lines())
        if (auto at = line.find("drag picture "); at != std::string::npos)
            std::sscanf(line.c_str() + at, "drag picture %dx%d held at %d,%d", &width, &height, &x, &y);
    ASSERT_GT(width, 0) << "the drag had a picture";
    EXPECT_EQ(x, width - 1) << "held at the picture's right edge, toward the size pressed";
    EXPECT_TRUE(y >= 0 && y < height) << y;
    log.clear();
    // Ten pixels from the left of a cell 200 wide. The size is drawn at the right, so this press
    // is on blank space although the column is the same.
    moveWithButton(QPoint(alphaSize.left() + 10, alphaSize.center().y()), QPoint(bedSize.left() + 10, bedSize.center().y()));
    EXPECT_FALSE(log.contains("draggedImage:endedAt:operation:")) << "no drag from the blank left of a size";
    EXPECT_EQ(view_->selection().selectedRowCount(), 2u) << "alpha.txt and bed.txt selected by the band";
}

// Upload Folder… takes a folder from the dialog; it arrives whole, with
// every piece of metadata its items carry.
TEST_F(FilesCommandsTest, UploadFolderTakesAFolderFromTheDialogAndItArrivesWhole) {
    const std::string tree = tamo::testing::makeMacTree(local_, "tree", 70000);
    // A package arrives through the agent's partial-package template, which
    // the agent's own tests install; this agent has none.
    fs::remove_all(tree + "/Thing.app");
    // Done after the package has been removed, because removing an entry changes the modification
    // time of the folder that held it.
    tamo::testing::setTimes(tree, 1300000000);  // the record carries whole seconds
    // The expectation is taken from the source before the upload starts, so nothing the upload
    // does can change what it is measured against.
    const auto expected = tamo::testing::expectedCopyOf(tamo::testing::snapshotTree(tree));
    view_->uploadFolderButtonPressed();
    // The button leaves the panel open and returns, so the panel can be found by its object name
    // and worked from here.
    auto* panel = filesWindow()->window()->findChild<QFileDialog*>("uploadFolderPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    // The folder is set first, because the name selected next is looked up inside it.
    panel->setDirectory(QString::fromStdString(local_.path()));
    panel->selectFile("tree");
    // Called by name because accept is a protected member of QFileDialog and cannot be called
    // directly from here.
    QMetaObject::invokeMethod(panel, "accept");  // its Upload button
    // The snapshots become equal only when contents and metadata have all arrived, so a
    // half-finished tree keeps the wait going. The lambda that gathers the tasks' messages runs
    // only if the check fails.
    EXPECT_TRUE(waitFor([&] { return tamo::testing::snapshotTree(remote("tree")) == expected; }, std::chrono::seconds(60)))
        << [&] {
               std::string tasks;  // what the tasks said
               for (const auto& d : TATaskMgr::sharedManager().descriptorArrayForQuery())
                   tasks += d->name() + ": " + d->exitMessage() + "\n";
               return tasks;
           }();
    tamo::testing::expectSameTree(expected, tamo::testing::snapshotTree(remote("tree")));
}

TEST_F(FilesCommandsTest, ShortcutFilesAreOwnerOnlyAndHoldNoPassword) {
    const std::string file = local_ / "here.TamoShortcut";
    ASSERT_TRUE(view_->commands().saveShortcutToFile(file, true));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions, and 0600 is reading and
    // writing for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = TAShortcut::fromFile(file);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->password().has_value());
    EXPECT_EQ(back->username(), "me");
    EXPECT_EQ(back->hostname(), "mac.example");
    // The flag decides about the name: the file above was saved with true and gives back "me",
    // while false leaves the name empty.
    EXPECT_FALSE(view_->commands().makeShortcutIncludingUsername(false)->username().has_value());
    // Made from the shown folder's name and the computer's name, here "Test" and "Test Mac".
    EXPECT_EQ(view_->commands().suggestedShortcutFileName(), "Test on Test Mac.TamoShortcut");

    // The target folder does not exist, so writing fails. The caller gets false and the user gets
    // a sheet.
    EXPECT_FALSE(view_->commands().saveShortcutToFile(local_ / "no/such/folder/x.TamoShortcut", true));
    EXPECT_EQ(lastSheetHeading(), "Unable to save shortcut");
}

}  // namespace

// The browser's counted texts take their English plural forms from the
// catalogue the program installs: "1 item", "2 items", never "item(s)".
TEST(BrowserCatalogue, CountedTextsReadAsEnglishForOneAndMany) {
    struct Case {
        const char* context;
        const char* source;
        int n;
        const char* english;
    };
    // English has one form for 1 and another for all other counts, so 0 reads "0 items". The first
    // column is the context under which the text is filed, and the same source text under another
    // context would not be found.
    const Case cases[] = {
        {"TAFilesViewController", "%1 item(s)", 0, "0 items"},
        {"TAFilesViewController", "%1 item(s)", 1, "1 item"},
        {"TAFilesViewController", "%1 item(s)", 2, "2 items"},
        {"TAFilesViewController", "Download %1 Selected Item(s)", 3, "Download 3 Selected Items"},
        {"TAFilesViewController", "Move %1 Selected Item(s) to Trash", 2, "Move 2 Selected Items to Trash"},
        {"TAFilesViewController", "Download invisible item(s)?", 1, "Download invisible item?"},
        {"TAFilesViewController", "alias(es)", 2, "aliases"},
        {"TAFilesViewController", "%1 of the items you have selected are aliases. ", 2,
         "2 of the items you have selected are aliases. "},
        {"TAFilesViewController", "Really get info on %1 item(s)?", 12, "Really get info on 12 items?"},
        {"TASpotlightVirtualDirectoryListing", "Stopped. Found %1 item(s) before stopping.", 1,
         "Stopped. Found 1 item before stopping."},
        {"TASpotlightVirtualDirectoryListing", "Searching... found %1 item(s) so far", 4,
         "Searching... found 4 items so far"},
    };
    for (const auto& c : cases) {
        // The count passed here picks the plural form but does not fill in %1. A text not found in
        // the catalogue comes back unchanged, so "%1 item(s)" would end up as "0 item(s)" and
        // fail.
        QString text = QCoreApplication::translate(c.context, c.source, nullptr, c.n);
        // Some texts, such as "alias(es)", have no place for a number, and calling arg on them
        // would make Qt print a warning about a missing argument.
        if (text.contains(QStringLiteral("%1"))) text = text.arg(c.n);
        EXPECT_EQ(text.toStdString(), c.english) << c.source << " for " << c.n;
    }
}
