// The preference helpers on the standard defaults of one test, and the
// preferences window offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>
#include <QStackedWidget>

#include "foundation/QSException.h"
#include "foundation/QSFileManager.h"
#include "interface-kit/QSNibTable.h"
#include "windows/OrrowfellPreferenceController.h"
#include "windows/OrrowfellPrefs.h"
#include "windows/TAPrefs.h"
#include "shell/TAShellNibs.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"

using tamo::testing::GuiTestEnvironment;
using tamo::testing::TempDir;
using tamo::testing::TestDefaults;

// Exercises the typed readers over the user defaults, the choice of download folder and the
// preferences window. Each test creates its TestDefaults first, because the static helpers take no
// defaults argument and read whichever are current. The window tests pass pane records through the
// debug filter into a controller, then find its list and stack by outlet name. The chosen pane
// travels from one controller to the next through those same defaults.
TEST(OrrowfellPrefs, ReadsAppendsAndRefusesValuesOfAnotherType) {
    TestDefaults defaults;
    // A key that was never set reads as an empty collection and does not throw.
    EXPECT_TRUE(OrrowfellPrefs::mutableArrayForKey("list").empty());
    EXPECT_TRUE(OrrowfellPrefs::mutableDictionaryForKey("table").empty());

    OrrowfellPrefs::addObject(PlistValue("a"), "list");
    EXPECT_EQ(defaults.defaults().arrayForKey("list"), PlistArray{PlistValue("a")});
    // Returns the whole list after appending, with the "a" stored earlier in front. Elements may
    // be of mixed types.
    EXPECT_EQ(OrrowfellPrefs::addObjects({PlistValue("b"), PlistValue(3)}, "list"),
              (PlistArray{PlistValue("a"), PlistValue("b"), PlistValue(3)}));

    defaults.defaults().setObject(PlistValue("not a list"), "text");
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not share one braced list.
    for (auto read : {+[] { OrrowfellPrefs::mutableArrayForKey("text"); },
                      +[] { OrrowfellPrefs::mutableDictionaryForKey("text"); },
                      +[] { OrrowfellPrefs::addObject(PlistValue(1), "text"); }}) {
        try {
            read();
            // Reached only if the read returned normally, so a missing exception fails the test.
            ADD_FAILURE() << "a string was read as a collection";
        } catch (const TAException& e) {
            // Looks for the fixed part of the message, leaving room for other text around it.
            EXPECT_NE(std::string(e.what()).find(OrrowfellPrefs::kIncompatibleTypeText), std::string::npos);
        }
    }
    EXPECT_EQ(defaults.defaults().objectForKey("text"), PlistValue("not a list")) << "and left it alone";
}

TEST(TAPrefs, DownloadFolderIsTheChosenOneElseTheDesktopsDownloadsFolder) {
    TestDefaults defaults;
    const std::string home = GuiTestEnvironment::current().home().path();
    EXPECT_EQ(TAPrefs::defaultDownloadPath(), home + "/Downloads");
    EXPECT_EQ(TAPrefs::favoritesPath(), home + "/config/com.orrowfell.tamo.favorites");

    // "" is the same as nothing chosen.
    defaults.defaults().setObject(PlistValue(""), TAPrefs::kDownloadDirectoryKey);
    EXPECT_EQ(TAPrefs::getPreferredDownloadPathWithCreateFlag(false), home + "/Downloads");

    TempDir scratch;
    // None of the folders under the scratch directory exist yet, so creating this one has to make
    // its parents too.
    const std::string chosen = scratch / "deep/er/Incoming";
    defaults.defaults().setObject(PlistValue(chosen), TAPrefs::kDownloadDirectoryKey);
    EXPECT_EQ(TAPrefs::getPreferredDownloadPathWithCreateFlag(false), chosen);
    // Checked before the call that creates the folder; afterwards it could no longer show that the
    // flag was respected.
    EXPECT_FALSE(QSFileManager::directoryExistsAtPath(chosen)) << "asked not to make it";
    EXPECT_EQ(TAPrefs::getPreferredDownloadPathWithCreateFlag(true), chosen);
    EXPECT_TRUE(QSFileManager::directoryExistsAtPath(chosen));

    // A file where the folder should be: no folder to use.
    const std::string blocked = scratch.writeFile("blocker", "x") + "/Incoming";
    defaults.defaults().setObject(PlistValue(blocked), TAPrefs::kDownloadDirectoryKey);
    // The parent is a regular file, so no folder can be made below it. The caller gets no path at
    // all, not the default one.
    EXPECT_EQ(TAPrefs::getPreferredDownloadPathWithCreateFlag(true), std::nullopt);
}

namespace {
// Each record makes its view on demand and names it after the pane, for example "GeneralView", so
// a test can tell which view the stack shows. The lambda keeps only a pointer to the identifier,
// which is fine for string literals.
std::vector<OrrowfellPreferencePane> threePanes() {
    auto pane = [](const char* id) {
        return OrrowfellPreferencePane{id, QString::fromLatin1(id), QIcon::fromTheme("preferences-system"),
                                       [id] {
                                           auto* w = new QWidget;
                                           w->setObjectName(QString::fromLatin1(id) + "View");
                                           return w;
                                       }};
    };
    // Debug stands in the middle, so the filter tests also show that the remaining panes keep
    // their order.
    return {pane("General"), pane("Debug"), pane("Transfers")};
}
std::vector<std::string> identifiers(const std::vector<OrrowfellPreferencePane>& panes) {
    std::vector<std::string> out;
    for (const auto& p : panes) out.push_back(p.identifier);
    return out;
}
}  // namespace

TEST(OrrowfellPreferenceController, KeepsTheDebugPaneOnlyForPrereleasesOrWhenAskedFor) {
    TestDefaults defaults;
    using V = std::vector<std::string>;
    EXPECT_EQ(identifiers(OrrowfellPreferenceController::filteredClientRecords(threePanes(), false)),
              (V{"General", "Transfers"}));
    EXPECT_EQ(identifiers(OrrowfellPreferenceController::filteredClientRecords(threePanes(), true)),
              (V{"General", "Debug", "Transfers"}));
    // With the default set, the pane stays even though the argument is still false. It is set last
    // because it would hide the effect of the argument in the checks above.
    defaults.defaults().setBool(true, TAPrefs::kShowDebugPreferencesKey);
    EXPECT_EQ(identifiers(OrrowfellPreferenceController::filteredClientRecords(threePanes(), false)),
              (V{"General", "Debug", "Transfers"}));
}

TEST(OrrowfellPreferenceController, ShowsPanesAddedLaterAndReopensOnTheLastOneChosen) {
    TestDefaults defaults;
    // Done before the controller is made, since the outlets looked up below belong to its window.
    taRegisterShellNibs(QSNibTable::shared());
    auto controller = QSWindowController::controller<OrrowfellPreferenceController>(threePanes(), "", false);
    controller->showPreferencesPanel();
    auto* list = QSNib::outlet<QListWidget>(controller->window(), "paneList");
    auto* stack = QSNib::outlet<QStackedWidget>(controller->window(), "paneStack");
    ASSERT_TRUE(list && stack);
    // Three records went in, but Debug is dropped: the last argument is false and the default is
    // not set.
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(controller->selectedPaneIdentifier(), "General");
    EXPECT_EQ(stack->currentWidget()->objectName(), "GeneralView");

    // Added while the panel is already showing, so the list has to grow in place from 2 to 3 rows.
    controller->addPane({"Updates", "Updates", QIcon::fromTheme("software-update-available"), [] {
                             auto* w = new QWidget;
                             w->setObjectName("UpdatesView");
                             return w;
                         }});
    EXPECT_EQ(list->count(), 3);
    // Rows count from 0, so 2 is the pane just added. The stack and the window title must follow
    // the list.
    list->setCurrentRow(2);
    EXPECT_EQ(stack->currentWidget()->objectName(), "UpdatesView");
    EXPECT_EQ(controller->window()->windowTitle(), "Updates");
    controller->close();

    // A new controller, so the choice can only come back through the stored defaults.
    auto again = QSWindowController::controller<OrrowfellPreferenceController>(threePanes(), "", false);
    // Added before the panel is shown this time, so that the remembered pane exists when the
    // selection is made. It has no function to make a view, and selecting it must still work.
    again->addPane({"Updates", "Updates", {}, nullptr});
    again->showPreferencesPanel();
    EXPECT_EQ(again->selectedPaneIdentifier(), "Updates");
    again->close();
}

// The list of panes is as wide as its widest label at the font in use: at a
// larger font "Software Update" is neither cut nor scrolled sideways.
TEST(OrrowfellPreferenceController, TheListOfPanesFitsItsLabelsAtALargerFont) {
    TestDefaults defaults;
    taRegisterShellNibs(QSNibTable::shared());
    // The font belongs to the whole application, so it is kept here to be put back for later
    // tests.
    const QFont saved = QApplication::font();
    QFont large = saved;
    // A 10 point font becomes 18 points.
    large.setPointSizeF(saved.pointSizeF() * 1.8);
    QApplication::setFont(large);
    auto panes = threePanes();
    panes.push_back({"Software Update", "Software Update", QIcon::fromTheme("software-update-available"), nullptr});
    auto controller = QSWindowController::controller<OrrowfellPreferenceController>(panes, "", false);
    controller->showPreferencesPanel();
    auto* list = QSNib::outlet<QListWidget>(controller->window(), "paneList");
    ASSERT_TRUE(list);
    // Lets pending layout and font changes take effect before anything is measured.
    QApplication::processEvents();
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        const QRect shown = list->visualItemRect(item);
        // Icon plus text without any margins: the least width at which a label can be whole.
        const int needed = list->iconSize().width() + list->fontMetrics().horizontalAdvance(item->text());
        EXPECT_GE(list->viewport()->width(), needed) << item->text().toStdString();
        // The width check alone would miss an item that reaches past the visible area, so its
        // right edge is compared too.
        EXPECT_LE(shown.right(), list->viewport()->rect().right()) << item->text().toStdString();
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    controller->close();
    QApplication::setFont(saved);
}
