// The listing's table model under QAbstractItemModelTester: a folder
// streaming in from the agent arrives in sorted batches, never a row per
// item; patches move, add and remove rows and keep persistent indexes on
// their items; a large table is ordered on a worker; type-select answers
// for the rows shown; search results fill a table of their own.
#include "browser/TADirectoryListingModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTableView>

#include "browser/TADirectoryListing.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "browser/tests/BrowserTestSupport.h"
#include "foundation/QSUserDefaults.h"
#include "protocol/TAFileItemExtensions.h"
#include "platform-services/search/TAPredicate.h"

using browsertest::AgentConnection;
using browsertest::namesOf;
using browsertest::sortedItems;
using browsertest::waitFor;

namespace {

const std::vector<std::string> kColumns = {TAColumn::Name, TAColumn::Size, TAColumn::DateModified, TAColumn::Kind};

std::vector<std::string> rowNames(const TADirectoryListingModel& model) {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.index(row, 0).data().toString().toStdString());
    return out;
}

// How a model told its views about changes.
struct Signals {
    explicit Signals(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            ++insertions;
            rowsInserted += last - first + 1;
        });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
    }
    int insertions = 0;
    int rowsInserted = 0;
    int layouts = 0;
};

TEST(TADirectoryListingModel, AFolderStreamingInArrivesInSortedBatchesNeverARowPerItem) {
    AgentConnection remote;
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        remote.tree().writeFile("big/file " + std::to_string((i * 7919) % kFiles), std::string(std::size_t(i % 97), 'x'));
    remote.tree().makeDir("big/Folder");
    auto listing = remote.cache().listingForPath("/Test/big");
    TADirectoryListingModel model(listing, kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Signals seen(model);
    // A second table of the same listing, in an order the second pass fills.
    TADirectoryListingModel bySize(listing, kColumns);
    QAbstractItemModelTester sizeTester(&bySize, QAbstractItemModelTester::FailureReportingMode::Fatal);
    bySize.sortBy(TAColumn::Size, false);

    listing->refresh();
    ASSERT_TRUE(remote.waitForRefresh(*listing));
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kFiles + 1; }));
    EXPECT_EQ(seen.rowsInserted, kFiles + 1);
    EXPECT_LT(seen.insertions, kFiles / 100) << "rows are inserted in batches";
    EXPECT_EQ(rowNames(model), namesOf(sortedItems(*listing, TAColumn::Name, true)));
    EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).value<QImage>().isNull());
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Size");
    ASSERT_TRUE(waitFor([&] { return bySize.rowCount() == kFiles + 1; }));
    EXPECT_EQ(bySize.itemAt(0)->fileName(), "Folder");
    for (int row = 1; row < bySize.rowCount(); ++row)
        ASSERT_NE(TAFileItemExtensions::compareSize(*bySize.itemAt(row), *bySize.itemAt(row - 1)),
                  TAComparisonResult::Descending)
            << row;

    // Sorting by a column keeps persistent indexes on their items.
    const QPersistentModelIndex folder = model.index(int(rowNames(model).size()) - 1, 0);
    ASSERT_EQ(folder.data().toString(), "Folder");
    model.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(folder.row(), 0) << "descending by size puts folders first";
    EXPECT_EQ(folder.data().toString(), "Folder");
    for (int row = 1; row < model.rowCount(); ++row)
        ASSERT_NE(TAFileItemExtensions::compareSize(*model.itemAt(row), *model.itemAt(row - 1)),
                  TAComparisonResult::Descending)
            << row;

    // A second refresh starts empty and fills again.
    listing->refresh();
    ASSERT_TRUE(remote.waitForRefresh(*listing));
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kFiles + 1; }));
    EXPECT_EQ(model.itemAt(0)->fileName(), "Folder");
}

TEST(TADirectoryListingModel, PatchesAddRemoveAndMoveRowsKeepingPersistentIndexes) {
    QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
    AgentConnection remote;
    for (const char* name : {"b", "d", "f", "h", ".hidden"}) remote.tree().writeFile(std::string("small/") + name, name);
    auto listing = remote.refreshed("/Test/small");
    TADirectoryListingModel model(listing, kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(rowNames(model), (std::vector<std::string>{"b", "d", "f", "h"}));
    const QPersistentModelIndex f = model.index(2, 0);

    const auto item = [](const char* name, std::uint64_t size) {
        auto i = TAFileItem::item();
        i->setFileName(name);
        i->setNodeType(TANodeTypeFile);
        i->setFileSize(size);
        return i;
    };
    listing->addItems({item("a", 1), item("e", 1), item("z", 1)}, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 7; }));
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"a", "b", "d", "e", "f", "h", "z"}));
    EXPECT_EQ(f.row(), 4);

    listing->removeItemNamed("d");
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 6; }));
    EXPECT_EQ(f.row(), 3);

    model.sortBy(TAColumn::Size, true);
    listing->updateExistingItemNamed("f", *item("f", 1 << 20));
    ASSERT_TRUE(waitFor([&] { return model.itemAt(5)->fileName() == "f"; }));
    EXPECT_EQ(f.row(), 5);
    EXPECT_EQ(f.data().toString(), "f");

    QSUserDefaults::standardUserDefaults().setBool(true, TAShowInvisibleFilesDefaultsKey);
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 7; }));
    QSUserDefaults::standardUserDefaults().setBool(false, TAShowInvisibleFilesDefaultsKey);
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == 6; }));
    EXPECT_EQ(f.data().toString(), "f");
}

TEST(TADirectoryListingModel, ALargeTableIsOrderedOnAWorkerAndTakesEachOrderInOneStep) {
    AgentConnection remote;
    remote.tree().makeDir("large");
    auto listing = remote.refreshed("/Test/large");
    TADirectoryListingModel model(listing, kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Signals seen(model);
    // A view follows the rows, the held ones joining in an order's layout change.
    QTableView view;
    view.setModel(&model);
    // Enough rows that ordering them is a worker's, arriving in batches
    // that land all over the rows already shown.
    constexpr int kRows = int(TADirectoryListingModel::kMaxRowsOrderedInPlace) + 5000;
    const auto item = [](int i) {
        auto made = TAFileItem::item();
        made->setFileName("item " + std::to_string(i));
        made->setNodeType(TANodeTypeFile);
        made->setFileSize(std::uint64_t(i) + 1);
        return made;
    };
    std::vector<std::shared_ptr<TAFileItem>> items;
    for (int i = 0; i < kRows; ++i) items.push_back(item(int((i * 7919L) % kRows)));
    listing->addItems(items, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kRows && !model.isOrdering(); }));
    EXPECT_EQ(rowNames(model), namesOf(sortedItems(*listing, TAColumn::Name, true)));
    EXPECT_LE(seen.layouts, 3) << "held batches are merged with the rows in a few steps, not one per batch";
    EXPECT_EQ(view.verticalHeader()->count(), kRows);
    view.selectionModel()->select(model.index(kRows / 2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::string selected = model.itemAt(kRows / 2)->fileName();

    // A header click: the rows stay as they are until the order is made,
    // then take it in one layout change, persistent indexes following.
    const QPersistentModelIndex first = model.index(0, 0);
    const std::string firstName = first.data().toString().toStdString();
    const int layoutsBefore = seen.layouts;
    model.sortBy(TAColumn::Size, false);
    EXPECT_TRUE(model.isOrdering());
    EXPECT_EQ(model.index(0, 0).data().toString().toStdString(), firstName);
    ASSERT_TRUE(waitFor([&] { return !model.isOrdering(); }));
    EXPECT_EQ(seen.layouts, layoutsBefore + 1);
    EXPECT_EQ(model.itemAt(0)->fileSize(), std::uint64_t(kRows));
    EXPECT_EQ(first.data().toString().toStdString(), firstName);
    EXPECT_EQ(model.itemAt(first.row())->fileName(), firstName);
    const auto selectedRows = view.selectionModel()->selectedRows();
    ASSERT_EQ(selectedRows.size(), 1);
    EXPECT_EQ(model.itemAt(selectedRows.front().row())->fileName(), selected) << "the selection follows its item";

    // Rows that change while the order is made: it is made again for them.
    model.sortBy(TAColumn::Size, true);
    ASSERT_TRUE(model.isOrdering());
    auto empty = item(kRows);
    empty->setFileName("empty");
    empty->setFileSize(0);
    listing->addItems({empty}, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kRows + 1 && !model.isOrdering(); }));
    EXPECT_EQ(model.itemAt(0)->fileName(), "empty");
    EXPECT_EQ(view.verticalHeader()->count(), kRows + 1);
    for (int row = 1; row < model.rowCount(); ++row)
        ASSERT_LT(model.itemAt(row - 1)->fileSize(), model.itemAt(row)->fileSize()) << row;
}

// Type-select's answer for the rows as shown: the first row whose name
// starts with the text, whatever made the names' table or whether it is
// made yet. A large table's comes with its orders; when its rows change,
// the next key starts making it again and the rows answer meanwhile.
TEST(TADirectoryListingModel, TypeSelectAnswersForTheRowsShownWhileItsTableIsMadeAndAfterTheyChange) {
    AgentConnection remote;
    remote.tree().makeDir("large");
    auto listing = remote.refreshed("/Test/large");
    TADirectoryListingModel model(listing, kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    constexpr int kRows = int(TADirectoryListingModel::kMaxRowsOrderedInPlace) + 5000;
    const auto item = [](const std::string& name, std::uint64_t size) {
        auto made = TAFileItem::item();
        made->setFileName(name);
        made->setNodeType(TANodeTypeFile);
        made->setFileSize(size);
        return made;
    };
    std::vector<std::shared_ptr<TAFileItem>> items;
    for (int i = 0; i < kRows; ++i) {
        const int n = int((i * 7919L) % kRows);
        items.push_back(item("Item " + std::to_string(n), std::uint64_t((n * 31L) % 1000)));
    }
    listing->addItems(items, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kRows && !model.isOrdering(); }));
    // The first row whose name starts with the text, case aside (the names are ASCII).
    const auto firstStarting = [&](const std::string& text) {
        const auto names = rowNames(model);
        for (std::size_t row = 0; row < names.size(); ++row) {
            std::string folded = names[row].substr(0, text.size());
            for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (folded == text) return int(row);
        }
        return -1;
    };
    const std::vector<std::string> texts = {"item 1", "item 7", "item 2499", "item 2", "item 24999", "item 9"};
    const auto answersForTheRows = [&](const char* when) {
        for (const auto& text : texts)
            EXPECT_EQ(model.typeSelectRow(QString::fromStdString(text)), firstStarting(text)) << text << ", " << when;
    };
    answersForTheRows("the folder arrived");
    EXPECT_FALSE(model.isOrdering()) << "the table came with the rows' order";

    // An order asked for: the rows answer as they are shown until it is taken.
    model.sortBy(TAColumn::Size, true);
    ASSERT_TRUE(model.isOrdering());
    answersForTheRows("while ordered by size");
    ASSERT_TRUE(waitFor([&] { return !model.isOrdering(); }));
    answersForTheRows("ordered by size");
    EXPECT_FALSE(model.isOrdering());
    // (By name again: a change of the rows makes no new order.)
    model.sortBy(TAColumn::Name, false);
    ASSERT_TRUE(waitFor([&] { return !model.isOrdering(); }));
    answersForTheRows("ordered by name, descending");
    EXPECT_FALSE(model.isOrdering());

    // A row added: the first key starts making the table again; until it is
    // made, the rows themselves answer, the new one among them.
    listing->addItems({item("item 7 new", 0)}, true);
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kRows + 1; }));
    ASSERT_FALSE(model.isOrdering());
    EXPECT_EQ(model.typeSelectRow("ITEM 7 n"), firstStarting("item 7 n"));
    EXPECT_TRUE(model.isOrdering()) << "the table is being made";
    answersForTheRows("while the table is made");
    ASSERT_TRUE(waitFor([&] { return !model.isOrdering(); }));
    EXPECT_EQ(model.typeSelectRow("item 7 n"), firstStarting("item 7 n"));
    EXPECT_EQ(model.itemAt(model.typeSelectRow("item 7 n"))->fileName(), "item 7 new");
    answersForTheRows("once the table is made again");
    EXPECT_FALSE(model.isOrdering());

    // A row removed: no stale row is answered.
    listing->removeItemNamed("item 7 new");
    ASSERT_TRUE(waitFor([&] { return model.rowCount() == kRows; }));
    EXPECT_EQ(model.typeSelectRow("item 7 n"), firstStarting("item 7")) << "the longest start shared";
    ASSERT_TRUE(waitFor([&] { return !model.isOrdering(); }));
    EXPECT_EQ(model.typeSelectRow("item 7 n"), firstStarting("item 7"));
    answersForTheRows("after a removal");
}

TEST(TADirectoryListingModel, SearchResultsFillATableOfTheirOwn) {
    AgentConnection remote;
    for (int i = 0; i < 40; ++i) remote.tree().writeFile("found/d" + std::to_string(i % 4) + "/match " + std::to_string(i), "x");
    remote.tree().writeFile("found/other", "x");
    auto results = remote.cache().newSpotlightListing();
    TADirectoryListingModel model(results, {TAColumn::Name, TAColumn::Path});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.sortBy(TAColumn::Path, true);
    bool ended = false;
    remote.connection().notificationCenter().addObserver(&ended, TADirectoryListingSpotlightSearchDidEndNotification,
                                                         results.get(), [&](const QSNotification&) { ended = true; });
    results->startWithPredicates({TAPredicate::predicateWithFormat("kMDItemFSName LIKE \"match*\"")}, {"/Test/found"});
    ASSERT_TRUE(waitFor([&] { return ended && model.rowCount() == 40; }));
    remote.connection().notificationCenter().removeObserver(&ended);
    for (int row = 1; row < model.rowCount(); ++row)
        EXPECT_LE(model.index(row - 1, 1).data().toString().toLower(), model.index(row, 1).data().toString().toLower());
    EXPECT_TRUE(model.index(0, 1).data().toString().startsWith("/Test/found/d"));
}

}  // namespace
