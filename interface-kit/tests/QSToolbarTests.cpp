// Toolbars: definitions read into items of every type, the manager's lists,
// window toolbars customized and restored, validation, and the in-window
// toolbar's layout with its overflow menu.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidgetAction>
#include <QListWidget>
#include <QPixmapCache>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSToolbarCustomizationDialog.h"
#include "interface-kit/QSToolbarManager.h"
#include "interface-kit/QSToolbarView.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace {

// Plays the target that toolbar items send their actions, updates and validation questions to.
// Definitions name these methods as strings, such as "download", and they are found through Qt's
// meta-object, so each must stay Q_INVOKABLE and keep the spelling used in the definitions below.
class ToolbarOwner : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> updated;  // identifiers, one per update
    std::vector<std::string> received;
    // The answer given for "download" alone; other actions are reported as enabled whatever this
    // holds.
    bool downloadEnabled = true;
    std::string throwWhenUpdating;  // an identifier whose update fails

    Q_INVOKABLE void updateToolbarItem(QObject* sender) {
        auto* item = qobject_cast<QSToolbarItem*>(sender);
        // Recorded before the throw below, so a failing update still counts as one that was asked
        // for.
        updated.push_back(item ? item->identifier() : "?");
        if (item && item->identifier() == throwWhenUpdating) throw std::runtime_error("update failed");
    }
    Q_INVOKABLE void download(QObject*) { received.push_back("download"); }
    Q_INVOKABLE bool validateUserInterfaceItem(QString action, QObject*) {
        return action != "download" || downloadEnabled;
    }
};

using Items = std::vector<std::pair<std::string, PlistDictionary>>;

// A definition listing the items in order, with a fresh identifier.
PlistValue definitionOf(const Items& items, PlistDictionary extra = {}) {
    // Starting from the default definition supplies the required keys, so a test spells out only
    // what it is about.
    PlistDictionary definition = QSToolbarManager::defaultToolbarDefinition();
    PlistDictionary byId;
    PlistArray ids;
    for (const auto& [id, properties] : items) {
        byId[id] = properties;
        // The order lives in this array alone, since the dictionary is keyed by identifier. An
        // identifier given twice would be listed twice but keep only its last properties.
        ids.push_back(id);
    }
    definition["items"] = byId;
    definition["itemIdentifiers"] = ids;
    // Applied last, so an extra key replaces whatever was set above, the item lists included.
    for (auto& [key, value] : extra) definition[key] = value;
    return PlistValue(std::move(definition));
}

// The target receives the actions and update selectors that the items name. The manager is null
// when the definition lacks a required key.
std::unique_ptr<QSToolbarManager> managerOf(const Items& items, QObject* target = nullptr,
                                            PlistDictionary extra = {}) {
    return QSToolbarManager::managerWithDictionary(definitionOf(items, std::move(extra)), target);
}

// Puts a square pixmap in Qt's application-wide pixmap cache, where the items' image lookup finds
// it by name. Tests tell images apart by their side, so names registered together need different
// sides. The entry is not removed afterwards, so it can still be there for later tests.
void registerImage(const char* name, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::red);
    QPixmapCache::insert(QString::fromLatin1(name), pixmap);
}

// ---- items from definitions ----------------------------------------------------

struct ItemCase {
    PlistDictionary properties;
    std::string typeName;
    // The maximum comes first, and the table below fills these by position.
    QSSize max, min;
    bool resizable;
    std::string mappedIdentifier;  // empty: the item's own
};

TEST(QSToolbarItemTest, EveryTypeReadsItsSizesNameAndStandardIdentifier) {
    // Numbers may come as strings, as in type "5". There the maximum {100, 0} keeps its width but
    // takes the default height, giving {100, 22}; against the minimum {74, 22} that makes the item
    // resizable. A flexible space ignores the {50, 50} it is given. Type 13 has no type name of
    // its own yet maps to the customize identifier, while the unknown 42 keeps the item's own.
    const std::vector<ItemCase> cases = {
        {{}, "QSToolbarItemTypeDefault", {24, 24}, {24, 24}, false, ""},
        {{{"type", 1}}, "QSToolbarItemTypePopupImage", {24, 24}, {24, 24}, false, ""},
        {{{"type", 2}}, "QSToolbarItemTypePullDownButton", {74, 22}, {74, 22}, false, ""},
        // A maximum under the default minimum is a smaller button, not a resizable one.
        {{{"type", 2}, {"maxSize", "{40, 24}"}}, "QSToolbarItemTypePullDownButton", {40, 24}, {40, 24}, false, ""},
        {{{"type", 3}}, "QSToolbarItemTypeImage", {32, 32}, {32, 32}, false, ""},  // the default image's size
        {{{"type", 4}, {"maxSize", "{50, 50}"}}, "QSToolbarItemTypeFlexibleSpace", {10000, 1000}, {0, 0}, true,
         NSToolbarFlexibleSpaceItemIdentifier},
        {{{"type", 5}}, "QSToolbarItemTypePopupButton", {74, 22}, {74, 22}, false, ""},
        {{{"type", "5"}, {"maxSize", "{100, 0}"}}, "QSToolbarItemTypePopupButton", {100, 22}, {74, 22}, true, ""},
        {{{"type", 6}}, "QSToolbarItemTypeSearchField", {120, 20}, {78, 20}, true, ""},
        {{{"type", 7}}, "QSToolbarItemTypeSpace", {24, 24}, {24, 24}, false, NSToolbarSpaceItemIdentifier},
        {{{"type", 8}, {"nibName", "NoSuchNib"}}, "QSToolbarItemTypeNibBased", {24, 24}, {24, 24}, false, ""},
        {{{"type", 9}, {"maxSize", "{12, 24}"}, {"minSize", "{12, 24}"}}, "QSToolbarItemTypeSeparator", {12, 24},
         {12, 24}, false, NSToolbarSeparatorItemIdentifier},
        {{{"type", 10}}, "QSToolbarItemTypeColors", {24, 24}, {24, 24}, false, NSToolbarShowColorsItemIdentifier},
        {{{"type", 11}}, "QSToolbarItemTypeFonts", {24, 24}, {24, 24}, false, NSToolbarShowFontsItemIdentifier},
        {{{"type", 12}}, "QSToolbarItemTypePrint", {24, 24}, {24, 24}, false, NSToolbarPrintItemIdentifier},
        {{{"type", 13}}, "Unknown: will default to QSToolbarItemTypeDefault", {24, 24}, {24, 24}, false,
         NSToolbarCustomizeToolbarItemIdentifier},
        {{{"type", 42}}, "Unknown: will default to QSToolbarItemTypeDefault", {24, 24}, {24, 24}, false, ""},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(PlistValue(c.properties).description());
        auto manager = managerOf({{"it", c.properties}});
        ASSERT_NE(manager, nullptr);
        QSToolbarItem* item = manager->itemWithIdentifier("it");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(QSToolbarItem::stringFromToolbarItemType(item->type()), c.typeName);
        EXPECT_EQ(item->maxSize(), c.max);
        EXPECT_EQ(item->minSize(), c.min);
        EXPECT_EQ(item->isResizable(), c.resizable);
        // "other" belongs to no item of this manager and has to pass through unchanged.
        EXPECT_EQ(manager->arrayByMappingIdentifiersToNSToolbarIdentifiers({"it", "other"}),
                  (std::vector<std::string>{c.mappedIdentifier.empty() ? "it" : c.mappedIdentifier, "other"}));
        EXPECT_EQ(item->toolbarManager(), manager.get());
    }
}

TEST(QSToolbarItemTest, MissingKeysTakeTheirDefaults) {
    // "Plain" has no keys at all, so its label falls back to the identifier and its palette label
    // to the label. "Named" shows the second step alone: the palette label becomes "Go", not
    // "Named". Its tag is a string that is read as a number.
    auto manager = managerOf({{"Plain", {}}, {"Named", {{"label", "Go"}, {"tag", "7"}, {"toolTip", "Go there"}}}});
    QSToolbarItem* plain = manager->itemWithIdentifier("Plain");
    EXPECT_EQ(plain->label(), "Plain");
    EXPECT_EQ(plain->paletteLabel(), "Plain");
    EXPECT_EQ(plain->image().size(), QSize(32, 32));
    EXPECT_TRUE(plain->toolTip().empty());
    EXPECT_TRUE(plain->view()->toolTip().isEmpty());
    EXPECT_EQ(plain->view()->size(), QSize(24, 24));
    QSToolbarItem* named = manager->itemWithIdentifier("Named");
    EXPECT_EQ(named->paletteLabel(), "Go");
    EXPECT_EQ(named->tag(), 7);
    EXPECT_EQ(named->view()->toolTip(), "Go there");
    // One platform action per item, whoever asks.
    EXPECT_EQ(named->toNSToolbarItem(), named->toNSToolbarItem());
    EXPECT_EQ(named->toNSToolbarItem()->text(), "Go");
}

TEST(QSToolbarItemTest, SearchFieldStartsAtItsMinimumAndSendsItsAction) {
    ToolbarOwner owner;
    // Type 6 ranges from 78 to 120 wide. The view opens at the lower end, and a layout may widen
    // it later.
    auto manager = managerOf({{"Find", {{"type", 6}, {"action", "download"}}}}, &owner);
    auto* field = qobject_cast<QLineEdit*>(manager->itemWithIdentifier("Find")->view());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->size(), QSize(78, 20));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(owner.received, std::vector<std::string>{"download"});
}

TEST(QSToolbarItemTest, ImagesPreferTheRuntimePrefixAndExtraPropertiesOverride) {
    registerImage("Sample", 12);
    registerImage("3-Sample", 10);
    // The prefix is put before the image name, so this item looks for "9-Sample" first and falls
    // back to "Sample". With the manager's extra properties the prefix becomes "3-" in place of
    // the item's own "9-", and "3-Sample" is found. The widths 12 and 10 show which image was
    // used.
    PlistDictionary own{{"image", "Sample"}, {"runtimeImagePrefix", "9-"}};
    auto plain = managerOf({{"it", own}});
    EXPECT_EQ(plain->itemWithIdentifier("it")->image().width(), 12);  // no "9-Sample": the plain name
    PlistDictionary colourPrefix{{"runtimeImagePrefix", "3-"}};
    auto coloured = managerOf({{"it", own}}, nullptr, {{"extraPropertiesToBePassedToToolbarItems", colourPrefix}});
    EXPECT_EQ(coloured->itemWithIdentifier("it")->image().width(), 10);
    auto missing = managerOf({{"it", {{"image", "NoSuchImage"}}}});
    EXPECT_EQ(missing->itemWithIdentifier("it")->image().size(), QSize(32, 32));
}

TEST(QSToolbarItemTest, UpdateSelectorRunsWhileBuildingAndWhenAMenuIsMissing) {
    ToolbarOwner owner;
    // The exception thrown for this item must not escape from the building of the manager: the
    // other items are still made.
    owner.throwWhenUpdating = "Broken";
    auto manager = managerOf({{"Path", {{"updateSelector", "updateToolbarItem"}}},
                              {"Broken", {{"updateSelector", "updateToolbarItem"}}},
                              {"NoNib", {{"type", 8}}}},
                             &owner);
    // Building runs the selector twice for an item, so an update method has to bear being
    // repeated.
    EXPECT_EQ(std::count(owner.updated.begin(), owner.updated.end(), "Path"), 2);
    // An item that cannot be built is left out; its identifier stays listed.
    EXPECT_EQ(manager->itemWithIdentifier("Broken"), nullptr);
    // Type 8 takes its view from a nib, and this definition names none.
    EXPECT_EQ(manager->itemWithIdentifier("NoNib"), nullptr);
    EXPECT_EQ(manager->itemIdentifiers().size(), 3u);

    // Cleared so that the list shows just the update caused by menu(). Finding no menu, it asks
    // the target to supply one first, and returns null here because updateToolbarItem sets none.
    owner.updated.clear();
    EXPECT_EQ(manager->itemWithIdentifier("Path")->menu(), nullptr);
    EXPECT_EQ(owner.updated, std::vector<std::string>{"Path"});
}

TEST(QSToolbarItemTest, PullDownMenuGetsItsBlankFaceOnceAndItsMenuFormLeavesItOut) {
    auto manager = managerOf({{"Path", {{"type", 2}}}});
    QSToolbarItem* item = manager->itemWithIdentifier("Path");
    auto* menu = new QMenu;
    // Three entries plus the blank one that setMenu puts in front make the four counted below. A
    // second blank from the repeated call would make five.
    for (const char* title : {"Folder", "Parent", "Disk"}) menu->addAction(title);
    item->setMenu(menu);
    item->setMenu(menu);  // the same menu handed over again
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(menu->actions().first()->text().isEmpty());
    EXPECT_FALSE(menu->actions().first()->icon().isNull());

    // The caller owns the returned action, hence the unique_ptr.
    std::unique_ptr<QAction> form(item->menuFormRepresentation());
    ASSERT_NE(form->menu(), nullptr);
    QStringList titles;
    // The blank entry is the face of the button and means nothing in a menu, so the titles here
    // start at "Folder".
    for (QAction* a : form->menu()->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"Folder", "Parent", "Disk"}));
    auto* button = qobject_cast<QToolButton*>(item->view());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->menu(), menu);
}

TEST(QSToolbarItemTest, PopUpButtonShowsTheEntryChosenLast) {
    auto manager = managerOf({{"Sort", {{"type", 5}}}});
    QSToolbarItem* item = manager->itemWithIdentifier("Sort");
    auto* menu = new QMenu;
    for (const char* title : {"by Name", "by Date"}) menu->addAction(title);
    item->setMenu(menu);
    item->setMenu(menu);  // handed over again: still one follower
    auto* button = qobject_cast<QToolButton*>(item->view());
    ASSERT_NE(button, nullptr);
    // Before anything is chosen the button shows the first entry. Unlike the pull-down button, it
    // gets no blank entry, so index 1 below is "by Date".
    EXPECT_EQ(button->text(), "by Name");
    menu->actions().at(1)->trigger();
    EXPECT_EQ(button->text(), "by Date");
}

TEST(QSToolbarItemTest, ValidationAsksTheReceiverOfTheAction) {
    ToolbarOwner owner;
    owner.downloadEnabled = false;
    auto manager = managerOf({{"Download", {{"action", "download"}}}, {"Nobody", {{"action", "noSuchAction"}}}},
                             &owner);
    QSToolbarItem* download = manager->itemWithIdentifier("Download");
    download->validate();  // before the view exists: nothing to disable
    // view() makes the view on first use. The earlier refusal was not remembered, so the button
    // starts enabled and needs another validate() to be disabled.
    EXPECT_TRUE(download->view()->isEnabled());
    download->validate();
    EXPECT_FALSE(download->view()->isEnabled());
    owner.downloadEnabled = true;
    download->validate();
    EXPECT_TRUE(download->view()->isEnabled());
    QSToolbarItem* nobody = manager->itemWithIdentifier("Nobody");
    // Disabled by hand first; otherwise the enabled state checked below would hold even if
    // validate() did nothing.
    nobody->view()->setEnabled(false);
    nobody->validate();
    EXPECT_TRUE(nobody->view()->isEnabled());  // nobody receives it: enabled
    // This click counts because the button was enabled again above; a disabled button would
    // swallow it.
    QTest::mouseClick(download->view(), Qt::LeftButton);
    EXPECT_EQ(owner.received, std::vector<std::string>{"download"});

    // A window toolbar validates its actions as its window updates.
    QWidget window;
    QSToolbar* toolbar = manager->createToolbar(&window);
    owner.downloadEnabled = false;
    QEvent update(QEvent::UpdateRequest);
    // sendEvent delivers at once, so the validation has finished when the call returns and no
    // event loop has to run.
    QApplication::sendEvent(&window, &update);
    EXPECT_FALSE(toolbar->itemWithIdentifier("Download")->isEnabled());
    EXPECT_TRUE(toolbar->itemWithIdentifier("Nobody")->isEnabled());
}

// ---- the manager ----------------------------------------------------------------

TEST(QSToolbarManagerTest, DefinitionDefaultsAndLists) {
    // Three separators show how the two lists differ. The allowed list names each platform
    // identifier once, giving A, separator, colors. The default list keeps the repeats, because it
    // describes an actual row of items.
    Items items = {{"A", {}}, {"Sep1", {{"type", 9}}}, {"Sep2", {{"type", 9}}}, {"Sep3", {{"type", 9}}},
                   {"Colors", {{"type", 10}}}};
    auto manager = managerOf(items);
    EXPECT_EQ(manager->displayMode(), 0);
    EXPECT_EQ(manager->sizeMode(), 2);
    EXPECT_TRUE(manager->allowsUserCustomization());
    EXPECT_TRUE(manager->autosavesConfiguration());
    // Without a "defaultItems" key, the defaults are the full list of items.
    EXPECT_EQ(manager->defaultItems(), manager->itemIdentifiers());
    EXPECT_EQ(manager->toolbarAllowedItemIdentifiers(),
              (std::vector<std::string>{"A", NSToolbarSeparatorItemIdentifier, NSToolbarShowColorsItemIdentifier}));
    EXPECT_EQ(manager->toolbarDefaultItemIdentifiers(),
              (std::vector<std::string>{"A", NSToolbarSeparatorItemIdentifier, NSToolbarSeparatorItemIdentifier,
                                        NSToolbarSeparatorItemIdentifier, NSToolbarShowColorsItemIdentifier}));

    // The size mode and the autosave flag are given as strings and must still be read as a number
    // and a boolean.
    PlistValue definition = definitionOf({{"A", {}}}, {{"sizeMode", "1"}, {"autosavesConfiguration", "NO"},
                                                        {"defaultItems", PlistArray{"A", "Gone"}}});
    (*definition.asDictionary())["items"] = PlistDictionary{{"A", PlistDictionary{}}, {"Unlisted", PlistDictionary{}}};
    auto other = QSToolbarManager::managerWithDictionary(definition, nullptr);
    EXPECT_EQ(other->sizeMode(), 1);
    EXPECT_FALSE(other->autosavesConfiguration());
    // Properties alone do not make an item: the identifier must also stand in "itemIdentifiers".
    EXPECT_EQ(other->itemWithIdentifier("Unlisted"), nullptr);
    // "Gone" has no item, yet the list passes it on as it stands. Whoever builds a toolbar from
    // these identifiers has to cope with one that finds nothing.
    EXPECT_EQ(other->toolbarDefaultItemIdentifiers(), (std::vector<std::string>{"A", "Gone"}));

    // One key at a time is taken out of an otherwise good definition, so a null result can be put
    // down to that key.
    for (const char* required : {"identifier", "items", "itemIdentifiers"}) {
        PlistValue broken = definitionOf({{"A", {}}});
        broken.asDictionary()->erase(required);
        EXPECT_EQ(QSToolbarManager::managerWithDictionary(broken, nullptr), nullptr) << required;
    }
}

TEST(QSToolbarManagerTest, MissingOrDamagedDefinitionsAreLoggedAndGiveAnEmptyToolbar) {
    tamo::testing::TempDir dir("tamo-toolbars");
    std::string damaged = dir / "Damaged.qstoolbar";
    // The file breaks off inside the dictionary. The stream is a temporary, closed and flushed at
    // the end of this statement, before the file is read.
    std::ofstream(damaged) << "<plist><dict><key>identifier</key>";
    for (const std::string& path : {dir / "Missing.qstoolbar", damaged}) {
        tamo::testing::LogCapture log;
        EXPECT_EQ(QSToolbarManager::managerFromPlistFile(path, nullptr), nullptr);
        EXPECT_TRUE(
            log.contains("unable to instantiate QSToolbarManager from toolbar definition file at path " + path));
    }
    tamo::testing::LogCapture log;
    // Loading by name differs from loading by path: a failure is logged here too, but the caller
    // gets a usable manager without items instead of null.
    auto manager = QSToolbarManager::managerForToolbarNamed("NoSuchToolbar", nullptr);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(log.contains("NoSuchToolbar"));
    std::unique_ptr<QSToolbar> toolbar(manager->createToolbar());
    EXPECT_TRUE(toolbar->actions().isEmpty());
}

TEST(QSToolbarManagerTest, ShippedDefinitionsLoad) {
    ToolbarOwner owner;
    const std::vector<std::pair<std::string, std::vector<std::string>>> shipped = {
        {"TAFilesViewController_v2", {"Path", "View Options"}}, {"TAObsoleteTasksViewController", {"Show"}}};
    for (const auto& [name, needed] : shipped) {
        tamo::testing::LogCapture log;
        auto manager =
            QSToolbarManager::managerForToolbarNamed(name, &owner, PlistDictionary{{"runtimeImagePrefix", "2-"}});
        EXPECT_EQ(manager->identifier(), name);
        for (const std::string& id : needed) EXPECT_NE(manager->itemWithIdentifier(id), nullptr) << id;
        // An item that cannot be built is missing from items() but stays in itemIdentifiers(), so
        // equal sizes mean that none was dropped.
        EXPECT_EQ(manager->items().size(), manager->itemIdentifiers().size()) << name;
        EXPECT_TRUE(log.lines().empty()) << name;
        // Every picture comes from the icon theme, and every button is named
        // for screen readers as its label reads.
        for (const auto& [id, item] : manager->items()) {
            // The remaining types are not plain image buttons, so the picture and name rules are
            // checked for these two alone.
            if (item->type() != QSToolbarItemTypeDefault && item->type() != QSToolbarItemTypePullDownButton) continue;
            if (item->action() == "runCustomizationPalette" || id == "Customize") continue;
            EXPECT_FALSE(item->icon().isNull()) << id;
            // An icon made from a bare pixmap would pass the null check as well; the name is what
            // marks one taken from the theme.
            EXPECT_FALSE(item->icon().name().isEmpty()) << id;
            EXPECT_EQ(item->view()->accessibleName().toStdString(), item->label()) << id;
        }
    }
}

TEST(QSToolbarManagerTest, ImageNamesMapToThemeIcons) {
    for (const char* name : {"Back", "Forward", "Path", "Download", "Upload", "GetInfo", "NewFolder", "Refresh",
                             "Delete", "ViewOptions", "Search", "Print", "FontPanel"}) {
        QIcon icon = qs_iconNamed(name);
        EXPECT_FALSE(icon.isNull()) << name;
        // An image name has a list of candidate theme names, and which one is found depends on the
        // theme, so any of them is accepted.
        EXPECT_TRUE(qsThemeIconNamesForImageName(name).contains(icon.name())) << name;
    }
    // An unknown name gives a null icon here, whereas an item's image() falls back to a 32 by 32
    // default.
    EXPECT_TRUE(qs_iconNamed("NoSuchArtwork").isNull());
}

// ---- window toolbars ----------------------------------------------------------------

TEST(QSToolbarTest, ModeChangesAreAnnouncedOnlyWhenTheyChange) {
    auto manager = managerOf({{"A", {}}});
    std::unique_ptr<QSToolbar> toolbar(manager->createToolbar());
    std::vector<std::string> posted;
    // Starts at a value that no mode has, so the 1 checked later can only come from a
    // notification.
    int announcedMode = -1;
    // The empty name subscribes to every notification this toolbar posts, so an unexpected one
    // would show up in the list too. The address of the list serves as the observer's identity and
    // is needed again to unsubscribe.
    QSNotificationCenter::defaultCenter().addObserver(&posted, "", toolbar.get(), [&](const QSNotification& n) {
        posted.push_back(n.name);
        if (auto it = n.userInfo.find(QSToolbarNewSizeModeKey); it != n.userInfo.end())
            announcedMode = std::any_cast<int>(it->second);
    });
    toolbar->setDisplayMode(toolbar->displayMode());
    EXPECT_TRUE(posted.empty());
    toolbar->setSizeMode(1);
    // The order matters to observers: the first notice comes before the change and the second
    // after it.
    EXPECT_EQ(posted, (std::vector<std::string>{QSToolbarWillChangeSizeModeNotification,
                                                QSToolbarDidChangeSizeModeNotification}));
    EXPECT_EQ(announcedMode, 1);
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    toolbar->setDisplayMode(2);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // The callback holds references to locals of this test, so it must be removed before they go
    // out of scope.
    QSNotificationCenter::defaultCenter().removeObserver(&posted);
}

TEST(QSToolbarTest, ViewItemsShowTheirLabelWhileTheToolbarShowsText) {
    auto manager = managerOf({{"Path", {{"type", 2}, {"label", "Path"}, {"maxSize", "{40, 24}"}}}});
    QWidget window;
    QSToolbar* toolbar = manager->createToolbar(&window);
    // A view item sits in the toolbar as a widget action. Its default widget holds the view
    // together with a label of its own, which the toolbar has to show and hide itself, since a
    // tool button style does not reach into embedded widgets.
    auto* action = qobject_cast<QWidgetAction*>(toolbar->itemWithIdentifier("Path"));
    ASSERT_NE(action, nullptr);
    QLabel* label = action->defaultWidget()->findChild<QLabel*>("label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Path");
    // Mode 2 comes first so that the label is seen to hide and then to come back.
    for (int mode : {2, 0, 3, 1}) {
        toolbar->setDisplayMode(mode);
        // The window is never shown, so isVisible() would be false throughout; isHidden() tells
        // whether the label itself was hidden.
        EXPECT_EQ(!label->isHidden(), mode != 2) << mode;
    }
    EXPECT_EQ(manager->itemWithIdentifier("Path")->view()->size(), QSize(40, 24));
}

TEST(QSToolbarTest, CustomizedToolbarIsSavedAndRestored) {
    ToolbarOwner owner;
    Items items = {{"Download", {{"action", "download"}}}, {"Upload", {}}, {"Flex", {{"type", 4}}},
                   {"Find", {{"type", 6}}}, {"Customize", {{"type", 13}}}};
    // "Upload" and "Customize" are left out of the defaults, so they can be added from the palette
    // but are absent at first.
    auto manager = managerOf(items, &owner, {{"defaultItems", PlistArray{"Download", "Flex", "Find"}}});
    std::unique_ptr<QSToolbar> toolbar(manager->createToolbar());
    EXPECT_EQ(toolbar->itemIdentifiers(),
              (std::vector<std::string>{"Download", NSToolbarFlexibleSpaceItemIdentifier, "Find"}));
    EXPECT_EQ(toolbar->actions().size(), 3);
    // The toolbar uses the item's own action rather than a copy, which is how triggering it
    // reaches the owner.
    EXPECT_EQ(toolbar->itemWithIdentifier("Download"), manager->itemWithIdentifier("Download")->toNSToolbarItem());
    toolbar->itemWithIdentifier("Download")->trigger();
    EXPECT_EQ(owner.received, std::vector<std::string>{"download"});

    toolbar->runCustomizationPalette();
    // The palette does not block: the call returns with the dialog open as a child of the toolbar,
    // so the test can work its controls directly.
    auto* dialog = toolbar->findChild<QSToolbarCustomizationDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* allowed = dialog->findChild<QListWidget*>("allowedItems");
    auto* chosen = dialog->findChild<QListWidget*>("toolbarItems");
    // Add "Upload" from the palette, drop the flexible space, move "Find" first.
    QListWidgetItem* upload = allowed->findItems("Upload", Qt::MatchExactly).value(0);
    ASSERT_NE(upload, nullptr);
    // The signal is emitted directly, which spares the test from aiming two clicks at a row.
    emit allowed->itemDoubleClicked(upload);
    // The list now reads Download, flexible space, Find, Upload. Deleting row 1 leaves Download,
    // Find, Upload, so takeItem(1) below lifts out Find, and inserting it at 0 gives Find,
    // Download, Upload.
    chosen->setCurrentRow(1);
    QTest::keyClick(chosen, Qt::Key_Delete);
    chosen->insertItem(0, chosen->takeItem(1));
    // The pop-up's index is not the mode itself: index 1 stands for display mode 2.
    dialog->findChild<QComboBox*>("displayModePopUp")->setCurrentIndex(1);  // icon only
    EXPECT_EQ(dialog->chosenIdentifiers(), (std::vector<std::string>{"Find", "Download", "Upload"}));
    QTest::mouseClick(dialog->findChild<QPushButton*>("doneButton"), Qt::LeftButton);

    EXPECT_EQ(toolbar->itemIdentifiers(), (std::vector<std::string>{"Find", "Download", "Upload"}));
    EXPECT_EQ(toolbar->displayMode(), 2);
    // The first toolbar is gone before the second is made, so the order and mode found in the new
    // one come from the saved configuration.
    toolbar.reset();
    std::unique_ptr<QSToolbar> again(manager->createToolbar());
    EXPECT_EQ(again->itemIdentifiers(), (std::vector<std::string>{"Find", "Download", "Upload"}));
    EXPECT_EQ(again->displayMode(), 2);

    // The default set puts the definition's defaults back.
    again->runCustomizationPalette();
    auto* second = again->findChild<QSToolbarCustomizationDialog*>();
    QTest::mouseClick(second->findChild<QPushButton*>("defaultSetButton"), Qt::LeftButton);
    // The default set changes just the dialog's list; the toolbar follows when Done is pressed.
    EXPECT_EQ(second->chosenIdentifiers(), manager->toolbarDefaultItemIdentifiers());
    // Escape cancels: the toolbar keeps what it had.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_TRUE(second->isHidden());
    EXPECT_EQ(again->itemIdentifiers(), (std::vector<std::string>{"Find", "Download", "Upload"}));
}

// ---- the in-window toolbar ---------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<QSToolbarLayoutItem> items;
    double barWidth;
    // One entry per item that fits, so both are shorter than the item list when some are hidden.
    std::vector<double> x, width;
    std::size_t hidden;
    bool chevron;
};

// Each is 24 wide and cannot grow, so with the gap of 8 they start 32 apart.
std::vector<QSToolbarLayoutItem> fixedItems(int count) { return std::vector<QSToolbarLayoutItem>(count, {24, false}); }

TEST(QSToolbarViewTest, LayoutSharesSpareWidthAndHidesWhatDoesNotFit) {
    std::vector<double> fifteenX;
    for (int i = 0; i < 8; ++i) fifteenX.push_back(32.0 * i);
    // Widths are the items plus gaps of 8. In the first case 24 + 8 + 24 + 8 + 78 = 142, and the
    // spare 158 widens the field to 236. In the second 141 - 40 = 101 is shared as 51 and 50.
    // Fifteen items need 472, over 300: the eighth ends at 248, but a ninth would end at 280, past
    // the limit of 274, so seven are hidden. An item of 400 is hidden rather than shrunk to 100.
    const std::vector<LayoutCase> cases = {
        {"search field widened", {{24, false}, {24, false}, {78, true}}, 300, {0, 32, 64}, {24, 24, 236}, 0, false},
        {"remainder to the first", {{24, false}, {0, true}, {0, true}}, 141, {0, 32, 91}, {24, 51, 50}, 0, false},
        {"nothing resizable", {{24, false}, {24, false}}, 300, {0, 32}, {24, 24}, 0, false},
        {"exact fit", fixedItems(3), 88, {0, 32, 64}, {24, 24, 24}, 0, false},
        {"overflow", fixedItems(15), 300, fifteenX, std::vector<double>(8, 24), 7, true},
        {"nothing fits", {{400, true}}, 100, {}, {}, 1, true},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        QSToolbarLayout layout = qsLayoutToolbarItems(c.items, c.barWidth);
        EXPECT_EQ(layout.x, c.x);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.hiddenCount, c.hidden);
        EXPECT_EQ(layout.showsChevron, c.chevron);
        if (c.chevron) {
            // The chevron is 24 wide and flush with the right edge. Items stop at least 2 before
            // it, which gives the 26 below.
            EXPECT_EQ(layout.chevronX, c.barWidth - 24);
            // When nothing fits there is no last item, and back() on an empty vector is undefined.
            if (!layout.x.empty()) {
                EXPECT_LE(layout.x.back() + layout.width.back(), c.barWidth - 26);
            }
        }
    }
}

TEST(QSToolbarViewTest, OverflowGoesIntoTheChevronMenuInToolbarOrder) {
    Items items;
    for (int i = 1; i <= 15; ++i) {
        PlistDictionary properties{{"label", "Item " + std::to_string(i)}};
        // Items 10 and 12 become a space and a separator, 24 wide like the rest, so the 32 spacing
        // still holds. Both fall into the overflow, where the space is left out of the menu and
        // the separator becomes a menu separator.
        if (i == 10) properties = {{"type", 7}};
        if (i == 12) properties = {{"type", 9}, {"maxSize", "{24, 24}"}, {"minSize", "{24, 24}"}};
        items.push_back({"I" + std::to_string(i), properties});
    }
    auto manager = managerOf(items);
    QWidget window;
    window.resize(300, 24);
    auto* bar = new QSToolbarView(manager.get(), &window);
    bar->resize(300, 24);
    window.show();
    // visibleItems() holds the whole row, including the items that are moved to the menu for lack
    // of room.
    ASSERT_EQ(bar->visibleItems().size(), 15u);
    // The right margin of 4 leaves 296 for the layout, so items may reach 270. The eighth ends at
    // 248 and the ninth would end at 280.
    for (int i = 0; i < 8; ++i) {
        QWidget* v = bar->visibleItems()[i]->view();
        EXPECT_TRUE(v->isVisibleTo(bar)) << i;
        EXPECT_EQ(v->geometry(), QRect(32 * i, 0, 24, 24)) << i;
    }
    EXPECT_FALSE(bar->visibleItems()[8]->view()->isVisibleTo(bar));
    QSToolbarMenuView* chevron = bar->menuButton();
    EXPECT_TRUE(chevron->isVisibleTo(bar));
    EXPECT_EQ(chevron->geometry(), QRect(300 - 4 - 24, 0, 24, 24));  // the right margin kept
    ASSERT_NE(chevron->menu(), nullptr);
    EXPECT_EQ(chevron->menu()->title(), "toolbar extra items menu");
    QStringList entries;
    for (QAction* a : chevron->menu()->actions()) entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, QStringList({"Item 9", "Item 11", "-", "Item 13", "Item 14", "Item 15"}));

    // Wide enough again: everything shows and the chevron goes.
    bar->resize(32 * 15 - 8 + 4, 24);
    // Fifteen items need 32 * 15 - 8 = 472, and the margin of 4 makes 476, an exact fit.
    EXPECT_FALSE(chevron->isVisibleTo(bar));
    EXPECT_TRUE(bar->visibleItems()[14]->view()->isVisibleTo(bar));
}

TEST(QSToolbarViewTest, ShowsTheDefaultItemsEveryTimeAndLetsGoWhenInvalidated) {
    ToolbarOwner owner;
    // The defaults leave out "Flex" and name "Missing", which has no item and is skipped, so two
    // items remain, in the order of the defaults.
    auto manager = managerOf({{"Download", {{"action", "download"}}}, {"Flex", {{"type", 4}}}, {"Find", {{"type", 6}}}},
                             &owner, {{"defaultItems", PlistArray{"Find", "Missing", "Download"}}});
    auto first = std::make_unique<QSToolbarView>(manager.get());
    first->resize(200, 24);
    first->show();
    // Saving here must not affect the second view, which again starts from the defaults.
    first->saveConfiguration();
    ASSERT_EQ(first->visibleItems().size(), 2u);
    EXPECT_EQ(first->visibleItems()[0]->identifier(), "Find");
    // 78 + 8 + 24 = 110 needed: the search field takes the spare 86 (200
    // less the right margin of 4).
    EXPECT_EQ(first->visibleItems()[0]->view()->width(), 164);
    // The items belong to the manager, so they outlive this view and can be shown by the next one.
    first.reset();
    QSToolbarView second(manager.get());
    EXPECT_EQ(second.visibleItems().size(), 2u);
    // Fetched beforehand because invalidate() empties the view's list; the item itself lives on in
    // the manager.
    QSToolbarItem* download = second.visibleItems()[1];
    second.invalidate();
    EXPECT_TRUE(second.visibleItems().empty());
    EXPECT_EQ(download->target(), nullptr);
    EXPECT_EQ(download->action(), "doNothing");
}

TEST(QSToolbarViewTest, ValidatesOnTheUpdatesOfItsOwnWindowOnly) {
    ToolbarOwner owner;
    owner.downloadEnabled = false;
    auto manager = managerOf({{"Download", {{"action", "download"}}}}, &owner);
    QWidget firstWindow, secondWindow;
    auto* bar = new QSToolbarView(manager.get(), &firstWindow);
    QWidget* button = manager->itemWithIdentifier("Download")->view();
    QEvent update(QEvent::UpdateRequest);
    QApplication::sendEvent(&firstWindow, &update);
    EXPECT_FALSE(button->isEnabled());

    // Moving the bar must move its watch as well: it stops following the first window and starts
    // following the second.
    bar->setParent(&secondWindow);
    owner.downloadEnabled = true;
    // The owner would now allow the action, so a button that stays disabled shows that the old
    // window's update no longer triggers validation.
    QApplication::sendEvent(&firstWindow, &update);
    EXPECT_FALSE(button->isEnabled());
    QApplication::sendEvent(&secondWindow, &update);
    EXPECT_TRUE(button->isEnabled());
}

}  // namespace

#include "QSToolbarTests.moc"
