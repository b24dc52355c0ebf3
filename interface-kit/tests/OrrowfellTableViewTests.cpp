/*
 * Drives table and outline views through real header drags, clicks, menus and key presses, then
 * checks the visible columns, the posted notifications and what ends up in the user defaults. The
 * fixture owns one small tree as data source and builds views with four fixed columns, so a second
 * view with the same autosave name plays the part of a relaunch. All those views share the
 * standard user defaults, which is why the stored configurations are removed before each test.
 * Other tests write archives by hand, damaged ones included, or let Python read what the view
 * wrote.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "testing/PythonOracle.h"
#include "interface-kit/OrrowfellTableView.h"
#include "interface-kit/QSKeyedArchive.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

using Columns = std::vector<std::string>;

// A two-level outline: "row N" items, the first of which has two children.
class TreeSource : public OrrowfellTableDataSource {
public:
    // Each parent owns its children, while the pointer back to the parent is plain. The children
    // are held by pointer, so a node keeps its address when the vector grows, and those addresses
    // serve as the items handed to the view.
    struct Node {
        std::string name;
        const Node* parent = nullptr;
        int index = 0;
        std::vector<std::unique_ptr<Node>> children;
    };
    // The rows must exist before the children, since the second loop hangs "child 0" and "child 1"
    // on the first row.
    TreeSource() {
        for (int i = 0; i < 3; ++i) add(root_, "row " + std::to_string(i));
        for (int i = 0; i < 2; ++i) add(*root_.children[0], "child " + std::to_string(i));
    }
    int numberOfChildrenOfItem(const void* item) const override {
        return static_cast<int>(node(item).children.size());
    }
    const void* childOfItem(int index, const void* item) const override {
        return node(item).children[static_cast<std::size_t>(index)].get();
    }
    // The root never leaves the source: a top-level row reports null as its parent, the same value
    // that node() turns back into the root.
    const void* parentOfItem(const void* item) const override {
        const Node* p = node(item).parent;
        return p == &root_ ? nullptr : p;
    }
    int indexOfItem(const void* item) const override { return node(item).index; }
    QVariant objectValue(const std::string& column, const void* item) const override {
        return QString::fromStdString(column + ":" + node(item).name);
    }

private:
    // A null item stands for the invisible root, so numberOfChildrenOfItem(nullptr) gives 3, the
    // count of top-level rows.
    const Node& node(const void* item) const { return item ? *static_cast<const Node*>(item) : root_; }
    void add(Node& parent, std::string name) {
        auto n = std::make_unique<Node>();
        n->name = std::move(name);
        n->parent = &parent;
        // Taken before the push, the current size is the position the new node is about to get.
        n->index = static_cast<int>(parent.children.size());
        parent.children.push_back(std::move(n));
    }
    // The top-level nodes hold this member's address, so the source must stay where it was built.
    Node root_;
};

class TableViewTest : public ::testing::Test {
protected:
    // Standard defaults outlive a single test, so a layout saved by one would otherwise shape the
    // first view of the next.
    void SetUp() override { QSUserDefaults::standardUserDefaults().removeObjectForKey("tableConfigurations"); }

    // A view as its nib defines it: name, size, date and kind.
    std::unique_ptr<OrrowfellTableView> makeView(const std::string& autosave = "FilesTable", bool wake = true) {
        auto view = std::make_unique<OrrowfellTableView>();
        // The source is a member of the fixture, so it outlives the views that the test bodies
        // create.
        view->setDataSource(&source);
        for (auto [id, title, width] : {std::tuple{"name", "Name", 120}, {"size", "Size", 80}, {"date", "Date", 100},
                                        {"kind", "Kind", 90}})
            view->addTableColumn(std::make_shared<OrrowfellTableColumn>(id, title, width));
        // Columns, data source and autosave name are all in place before the view wakes, as the
        // stored layout is found by that name and matched against those columns.
        view->setAutosaveName(autosave);
        if (wake) view->awakeFromNib();
        return view;
    }

    static Columns visible(const OrrowfellTableView& v) {
        Columns out;
        for (const auto& c : v.tableColumns()) out.push_back(c->identifier);
        return out;
    }
    static Columns hidden(const OrrowfellTableView& v) {
        Columns out;
        for (const auto& c : v.hiddenColumns()) out.push_back(c->identifier);
        return out;
    }
    // Goes from each on-screen position to the logical section before asking for its title. The
    // result is what the user reads from left to right, even if the header had moved its sections
    // without the model following.
    static Columns headerTitles(OrrowfellTableView& v) {
        Columns out;
        auto* model = v.model();
        for (int i = 0; i < model->columnCount(); ++i)
            out.push_back(model->headerData(v.header()->logicalIndex(i), Qt::Horizontal).toString().toStdString());
        return out;
    }
    // Replaces the whole dictionary, so the given table is the only one with a stored
    // configuration afterwards.
    static void storeConfiguration(const std::string& table, const Bytes& data) {
        QSUserDefaults::standardUserDefaults().setObject(PlistDictionary{{table, data}}, "tableConfigurations");
    }

    TreeSource source;
};

TEST_F(TableViewTest, HiddenMovedAndResizedColumnsComeBackAfterReload) {
    auto view = makeView();
    view->show();
    // Rows stand in the data source's order: no column claims a sort.
    EXPECT_EQ(view->header()->sortIndicatorSection(), -1);
    EXPECT_TRUE(view->configuration().sortDescriptors().empty());
    int changes = 0;
    const void* sender = nullptr;
    // The block writes to locals of this test, so the observer has to be removed before they go
    // out of scope.
    QSNotificationCenter::defaultCenter().addObserver(this, OrrowfellTableConfigurationDidChangeNotification, nullptr,
                                                      [&](const QSNotification& n) {
                                                          ++changes;
                                                          sender = n.object;
                                                      });
    view->toggleVisibilityForColumnIdentifier("size");
    EXPECT_EQ(changes, 0);  // hiding posts nothing
    // The user drags the Name header past Kind: the header's sections keep
    // the model's order and the columns move instead.
    view->header()->moveSection(0, 2);
    // With Size hidden the header shows Name, Date, Kind, so section 0 dropped at 2 gives Date,
    // Kind, Name. In the full layout Size keeps its place relative to the others, which now makes
    // it the first entry.
    EXPECT_EQ(visible(*view), (Columns{"date", "kind", "name"}));
    EXPECT_EQ(headerTitles(*view), (Columns{"Date", "Kind", "Name"}));
    view->header()->resizeSection(0, 150);  // Date
    // One notification for the move and one for the resize.
    EXPECT_EQ(changes, 2);
    // Ten pixels inside the section keeps the click clear of the border, where a press would start
    // a resize instead of a sort.
    QTest::mouseClick(view->header()->viewport(), Qt::LeftButton, {},
                      QPoint(view->header()->sectionViewportPosition(1) + 10, 5));  // sorts by Kind
    EXPECT_EQ(changes, 3);
    // Observers get the address of the configuration's own identifier as the object, not the view.
    EXPECT_EQ(sender, &view->configuration().tableIdentifier());
    QSNotificationCenter::defaultCenter().removeObserver(this);

    // A copy, kept to compare with what the second view reads from the defaults.
    OrrowfellTableColumnLayout saved = view->configuration().currentColumnLayout();
    auto reloaded = makeView();
    EXPECT_EQ(reloaded->configuration().currentColumnLayout(), saved);
    EXPECT_EQ(visible(*reloaded), (Columns{"date", "kind", "name"}));
    EXPECT_EQ(hidden(*reloaded), (Columns{"size"}));
    EXPECT_EQ(reloaded->header()->sectionSize(0), 150);
    ASSERT_EQ(reloaded->configuration().sortDescriptors().size(), 1u);
    EXPECT_EQ(reloaded->configuration().sortDescriptors()[0].key, "kind");
    // The indicator follows the column, not its nib position: Kind stands at section 1 in Date,
    // Kind, Name.
    EXPECT_EQ(reloaded->header()->sortIndicatorSection(), 1);
    // The default layout is untouched by the user's changes: it still has four columns, with Size
    // second and shown. Reverting depends on that.
    EXPECT_EQ(reloaded->configuration().defaultColumnLayout().columnDescriptors.size(), 4u);
    EXPECT_FALSE(reloaded->configuration().defaultColumnLayout().columnDescriptors[1].hidden);

    // Shown again, Size lands after the visible columns that precede it in
    // the layout: the move put it first.
    reloaded->toggleVisibilityForColumnIdentifier("size");
    EXPECT_EQ(visible(*reloaded), (Columns{"size", "date", "kind", "name"}));
    EXPECT_TRUE(reloaded->hiddenColumns().empty());

    // Reverting puts the nib's layout back, and a new view finds it stored.
    std::unique_ptr<QMenu> menu(reloaded->menuForTableColumn(nullptr));
    // Found by its text, because its position depends on how many columns the menu lists before
    // it.
    QAction* revert = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Revert to Default") revert = a;
    ASSERT_NE(revert, nullptr);
    revert->trigger();
    EXPECT_EQ(visible(*reloaded), (Columns{"name", "size", "date", "kind"}));
    // Date is back at section 2 with the nib's width of 100, no longer the 150 set by hand.
    EXPECT_EQ(reloaded->header()->sectionSize(2), 100);
    EXPECT_EQ(visible(*makeView()), (Columns{"name", "size", "date", "kind"}));
}

TEST_F(TableViewTest, AutosizingFitsEveryColumnToItsTextAndIsRemembered) {
    auto view = makeView();
    view->show();
    // Far too narrow for the text, so the widths checked below can only come from autosizing.
    for (const auto& column : view->tableColumns()) view->setColumnWidth(column, 12);
    std::unique_ptr<QMenu> menu(view->menuForTableColumn(nullptr));
    QAction* autosize = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Autosize All Columns") autosize = a;
    ASSERT_NE(autosize, nullptr);
    ASSERT_TRUE(autosize->isEnabled());
    autosize->trigger();
    // Every cell reads "<column>:row N": each column as wide as that text at least.
    QFontMetrics metrics(view->font());
    for (int i = 0; i < view->model()->columnCount(); ++i) {
        // The first row stands for the other top-level rows, whose texts differ only in the final
        // digit.
        QString widest = view->model()->index(0, i).data().toString();
        EXPECT_GE(view->header()->sectionSize(i), metrics.horizontalAdvance(widest)) << i;
    }
    // A second view starting at the same width shows that autosizing is saved like a resize by
    // hand.
    EXPECT_EQ(makeView()->header()->sectionSize(0), view->header()->sectionSize(0));
}

TEST_F(TableViewTest, MovesAmongVisibleColumnsMapOntoTheLayoutPastHiddenOnes) {
    struct Case {
        int from, to;
        Columns layout;  // the current layout afterwards; size stays hidden
    };
    // Indexes count visible columns only, here Name, Date, Kind, while the layout also holds the
    // hidden Size. Moving 2 to 0 puts Kind before Name and gives kind, name, size, date. The last
    // two cases swap Date and Kind from either side and must agree.
    for (const Case& c : {Case{0, 2, {"size", "date", "kind", "name"}}, Case{2, 0, {"kind", "name", "size", "date"}},
                          Case{1, 2, {"name", "size", "kind", "date"}}, Case{2, 1, {"name", "size", "kind", "date"}}}) {
        auto view = makeView("");  // unsaved, so every case starts from the nib
        view->toggleVisibilityForColumnIdentifier("size");
        view->moveColumn(c.from, c.to);
        Columns layout;
        for (const auto& d : view->configuration().currentColumnLayout().columnDescriptors) layout.push_back(d.identifier);
        EXPECT_EQ(layout, c.layout) << c.from << " to " << c.to;
        EXPECT_TRUE(view->configuration().currentColumnLayout().columnDescriptorForIdentifier("size")->hidden);
    }
}

TEST_F(TableViewTest, PythonReadsTheArchiveWithItsClassesAndKeys) {
    TAMO_REQUIRE_PYTHON(python);
    auto view = makeView();
    // One hidden column and a descending sort make the script see both values of the hidden flag
    // and a false NSAscending.
    view->toggleVisibilityForColumnIdentifier("kind");
    view->setSortDescriptors({{"date", false}});
    tamo::testing::TempDir tmp;
    std::string path = tmp.writeFile("config.data", view->configuration().archivedData());
    // Objects in the archive refer to each other by UID, an index into "$objects" whose entry 0 is
    // "$null"; get() insists on a UID and follows it. The separate isinstance check on the width
    // is needed because Python finds 120 equal to 120.0, so an integer would pass the comparison
    // of the tuples.
    const char* script = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], "rb"))
assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000, a
objs = a["$objects"]
assert objs[0] == "$null"
def get(uid):
    assert isinstance(uid, plistlib.UID), uid
    return objs[uid.data]
def cls(o): return get(o["$class"])["$classname"]
def array(uid): return [get(u) for u in get(uid)["NS.objects"]]
root = get(a["$top"]["root"])
assert cls(root) == "OrrowfellTableConfiguration"
assert root["shouldAutoSave"] is True
assert array(root["otherColumnLayouts"]) == []
cur = get(root["currentColumnLayout"])
assert cls(cur) == "OrrowfellTableColumnLayout" and get(cur["name"]) == "Current Settings"
assert get(get(root["defaultColumnLayout"])["name"]) == "Default Settings"
ds = array(cur["columnDescriptors"])
assert all(cls(d) == "OrrowfellTableColumnDescriptor" for d in ds)
got = [(get(d["identifier"]), get(d["title"]), d["hidden"], d["width"]) for d in ds]
assert got == [("name", "Name", False, 120.0), ("size", "Size", False, 80.0), ("date", "Date", False, 100.0),
               ("kind", "Kind", True, 90.0)], got
assert isinstance(ds[0]["width"], float)
sort = array(root["sortDescriptors"])
assert [(cls(s), get(s["NSKey"]), s["NSAscending"], get(s["NSSelector"])) for s in sort] == \
    [("NSSortDescriptor", "date", False, "compare:")], sort
)PY";
    // A failed assert in the script ends Python with a nonzero status, and its message carries the
    // value that was found.
    EXPECT_EQ(tamo::testing::runPython(python, script, {path}), 0);
}

TEST_F(TableViewTest, StoredLayoutsMeetTheNibsColumns) {
    // Stored: kind (hidden), name, and "owner", which this nib lacks; the
    // nib's size and date are missing from it.
    OrrowfellTableConfiguration stored;
    // A damaged store may name a column twice; the first place counts.
    stored.currentColumnLayout().columnDescriptors = {{"kind", "Kind", true, 90},
                                                      {"name", "Name", false, 200},
                                                      {"owner", "Owner", false, 70},
                                                      {"owner", "Owner", false, 70}};
    // Present only so that the menu can be shown not to offer it.
    stored.addOtherColumnLayout({"Compact", {{"name", "Name", false, 100}}});
    storeConfiguration("FilesTable", stored.archivedData());

    auto view = makeView();
    // Stored columns come first in stored order, with the second "owner" ignored, then the nib's
    // missing size and date in nib order. Kind keeps its first place in the layout but stays
    // hidden.
    EXPECT_EQ(visible(*view), (Columns{"name", "owner", "size", "date"}));
    EXPECT_EQ(hidden(*view), (Columns{"kind"}));
    // The stored width wins over the nib's 120.
    EXPECT_EQ(view->header()->sectionSize(0), 200);
    // The nib has no such column, so its title and width come from the stored descriptor.
    EXPECT_EQ(view->tableColumnWithIdentifier("owner")->title, "Owner");
    EXPECT_EQ(view->header()->sectionSize(1), 70);

    // The menu lists the layout's columns with check marks, offers no
    // entry for the other layout and ends with the Debug submenu where the
    // Debug menu is switched on.
    std::unique_ptr<QMenu> plain(view->menuForTableColumn(view->tableColumns()[0].get()));
    EXPECT_EQ(plain->actions().back()->menu(), nullptr);
    // The switch is needed only while the menu is built, so it is removed right after and does not
    // leak into other tests through the shared defaults.
    QSUserDefaults::standardUserDefaults().setObject(true, kShowDebugMenuKey);
    std::unique_ptr<QMenu> menu(view->menuForTableColumn(view->tableColumns()[0].get()));
    QSUserDefaults::standardUserDefaults().removeObjectForKey(kShowDebugMenuKey);
    using Item = std::pair<std::string, bool>;
    std::vector<Item> items;
    // Separators are skipped, so the indexes below count real entries only.
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) items.emplace_back(a->text().toStdString(), a->isChecked());
    ASSERT_GE(items.size(), 3u);
    // Menu order is layout order: hidden Kind leads, unchecked, although the table's first visible
    // column is Name.
    EXPECT_EQ(items[0], (Item{"Kind", false}));
    EXPECT_EQ(items[1], (Item{"Name", true}));
    EXPECT_EQ(items[2], (Item{"Owner", true}));
    for (const auto& [title, checked] : items) EXPECT_NE(title, "Compact");
    EXPECT_EQ(items[3].first, "Revert to Default");
    EXPECT_EQ(items[5].first, "Name:");
    QAction* last = menu->actions().back();
    ASSERT_NE(last->menu(), nullptr);
    EXPECT_EQ(last->text().toStdString(), "Debug");
    ASSERT_EQ(last->menu()->actions().size(), 1);

    // The check mark's item shows the hidden column again.
    menu->actions()[0]->trigger();
    // Kind returns to the front because that is its place in the stored layout.
    EXPECT_EQ(visible(*view), (Columns{"kind", "name", "owner", "size", "date"}));
}

TEST_F(TableViewTest, DamagedOrMissingStoreFallsBackOnTheNib) {
    struct Case {
        const char* what;
        Bytes stored;
    };
    QSKeyedArchiver wrongRoot;
    // A well-formed archive whose root is a plain string instead of a configuration.
    Bytes notAConfiguration = wrongRoot.finish(wrongRoot.encodeString("hello"));
    QSKeyedArchiver loop;
    // Index 0 is taken by "$null", so the first object encoded gets 1 and "me" points back at its
    // own object. Reading must neither follow that loop forever nor trip over 99, which no object
    // has.
    PlistUID self{1};
    Bytes badReference = loop.finish(loop.encodeObject({"OrrowfellTableConfiguration", "NSObject"},
                                                       {{"currentColumnLayout", PlistUID{99}}, {"me", self}}));
    for (const Case& c : {Case{"garbage", bytesFromString("not an archive")}, Case{"wrong root", notAConfiguration},
                          Case{"dangling reference", badReference}}) {
        storeConfiguration("FilesTable", c.stored);
        // Created anew for each case before the view, so the message found must come from reading
        // this case's data.
        tamo::testing::LogCapture log;
        auto view = makeView();
        EXPECT_EQ(visible(*view), (Columns{"name", "size", "date", "kind"})) << c.what;
        EXPECT_TRUE(log.contains("could not read the table configuration for FilesTable")) << c.what;
    }
}

TEST_F(TableViewTest, UnnamedColumnsAndTablesWithoutAutosaveName) {
    auto view = std::make_unique<OrrowfellTableView>();
    view->addTableColumn(std::make_shared<OrrowfellTableColumn>("", "A", 50));
    view->addTableColumn(std::make_shared<OrrowfellTableColumn>("b", "B", 50));
    view->addTableColumn(std::make_shared<OrrowfellTableColumn>("", "C", 50));
    view->awakeFromNib();
    // Only unnamed columns use up a number: A gets 1 and C gets 2, with the named "b" between
    // them.
    EXPECT_EQ(visible(*view), (Columns{"com.orrowfell.OrrowfellTableConfiguration.identifier.1", "b",
                                       "com.orrowfell.OrrowfellTableConfiguration.identifier.2"}));
    view->toggleVisibilityForColumnIdentifier("b");
    view->moveColumn(0, 1);
    // Hiding and moving would be saved for a named table. SetUp removed the key, so its absence
    // shows that nothing was written.
    EXPECT_FALSE(QSUserDefaults::standardUserDefaults().objectForKey("tableConfigurations"));

    tamo::testing::LogCapture log;
    view->toggleVisibilityForColumnIdentifier("nonexistent");
    EXPECT_TRUE(log.contains("invoked for nonexistent column"));
    // Generated names are given when the view wakes; a descriptor made directly from a column
    // without an identifier is refused.
    EXPECT_THROW(OrrowfellTableColumnDescriptor::descriptorFromTableColumn(OrrowfellTableColumn("", "X", 1)),
                 TAInternalInconsistencyException);
}

TEST_F(TableViewTest, AdapterModelStaysConsistentAsColumnsChange) {
    OrrowfellOutlineView view;
    view.setDataSource(&source);
    for (const char* id : {"name", "size", "date"}) view.addTableColumn(std::make_shared<OrrowfellTableColumn>(id, id, 60));
    // Attached before the view wakes, so the tester follows every later column change. In fatal
    // mode an inconsistent signal or index ends the test program at once.
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.awakeFromNib();
    QAbstractItemModel* model = view.model();
    // A plain index may not be kept across changes to the model, so the checks after the column
    // changes fetch theirs again.
    QModelIndex first = model->index(0, 0);
    EXPECT_EQ(model->rowCount(first), 2);
    EXPECT_EQ(model->index(1, 0, first).parent(), first);
    view.expand(first);
    view.setCurrentIndex(model->index(2, 0));
    // Hiding Name leaves size, date, and the move turns that into date, size. Showing and hiding
    // Name once more inserts and removes a column while row 0 is open and row 2 is current.
    view.toggleVisibilityForColumnIdentifier("name");
    view.moveColumn(1, 0);
    view.toggleVisibilityForColumnIdentifier("name");
    view.toggleVisibilityForColumnIdentifier("name");
    // Column changes keep what the user opened and selected.
    EXPECT_TRUE(view.isExpanded(model->index(0, 0)));
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_EQ(model->columnCount(), 2);
    // Column 0 is now Date and the parent is row 0, hence "date:child 1".
    EXPECT_EQ(model->data(model->index(1, 0, model->index(0, 0))).toString(), "date:child 1");
    EXPECT_EQ(model->data(model->index(2, 1)).toString(), "size:row 2");
}

TEST(DeleteKeySavvyTableView, DeleteKeysAskTheDelegateOnlyWithASelection) {
    QStandardItemModel model(3, 1);
    DeleteKeySavvyTableView table;
    table.setModel(&model);
    int asked = 0;
    // The callback only counts and deletes nothing, so row 1 stays selected and the second key
    // press finds a selection too.
    table.deleteSelectedRows = [&](DeleteKeySavvyTableView& t) {
        EXPECT_EQ(&t, &table);
        ++asked;
    };
    table.show();
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(asked, 0);
    table.selectRow(1);
    QTest::keyClick(&table, Qt::Key_Delete);
    QTest::keyClick(&table, Qt::Key_Backspace);
    EXPECT_EQ(asked, 2);
    // Other keys keep their usual meaning.
    QTest::keyClick(&table, Qt::Key_Down);
    // Down moves from the selected row 1 to row 2, so the key reached the ordinary table handling.
    EXPECT_EQ(table.currentIndex().row(), 2);
    EXPECT_EQ(asked, 2);
}

}  // namespace
