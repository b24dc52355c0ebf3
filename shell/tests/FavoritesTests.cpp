// The favourites: their store in the defaults and metadata cache, the
// legacy folder's upgrade, and the favourites window with its edit sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSSheet.h"
#include "session/TAKeychain.h"
#include "session/TAShortcut.h"
#include "shell/FavoritesWindowController.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConnectionWindowController.h"
#include "shell/TAFavorites.h"
#include "windows/TAWindowManager.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/KeyringFixture.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"

using namespace tamo::testing;
namespace fs = std::filesystem;

namespace {

// Checks the favourites in three places, the list in memory, the array in the defaults and the
// files on disk, then works the favourites window and the application delegate on top of them.
// Each test has its own services object and fills it with shortcuts made here. Window tests pick
// rows by their place in name order and reach the edit sheet's widgets by object name, while
// start-up tests count the connect dialogs and sheets that the window managers list by class name.
// Reactions may be queued, so many checks come after drainMainThread(), and windows left open are
// closed to keep them out of later counts.
std::shared_ptr<TAShortcut> shortcutTo(const std::string& host, const std::string& user = "ann") {
    auto s = TAShortcut::shortcut();
    s->setHostname(host);
    s->setUsername(user);
    return s;
}

class Favorites : public ::testing::Test {
protected:
    // Declared before the services, so the services are created with the test's defaults in place
    // and are gone before those are taken down.
    TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    TAFavorites& favorites() { return services_.favorites(); }
    // Gives display names in stored order, not host names, so a Bonjour favourite appears under
    // its service name although it has no host.
    std::vector<std::string> hosts() {
        std::vector<std::string> names;
        for (const auto& f : favorites().values()) names.push_back(f->displayName());
        return names;
    }
};

TEST_F(Favorites, AddedFavoritesAreSortedSavedWithoutPasswordsAndCachedForSearch) {
    auto secret = shortcutTo("zulu.example.com");
    secret->setPassword("hunter2");
    favorites().addFavorite(secret);
    favorites().addFavorite(shortcutTo("Alpha.example.com"));
    // The two were added in the opposite order, so this order can only come from sorting.
    EXPECT_EQ(hosts(), (std::vector<std::string>{"Alpha.example.com", "zulu.example.com"}));

    const auto stored = QSUserDefaults::standardUserDefaults().arrayForKey(TAFavorites::kDefaultsKey);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    // The saved array is sorted as well, so index 1 is zulu, the one that was given a password.
    auto reread = TAShortcut::fromDictionary((*stored)[1]);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->hostname(), "zulu.example.com");
    EXPECT_EQ(reread->password(), std::nullopt) << "favourites never keep a password";

    // The path is worked out while the favourite exists and kept, because it is needed again after
    // the removal to see that the file has gone.
    const std::string cache = favorites().metadataCacheFilePathForShortcut(*secret);
    ASSERT_TRUE(fs::exists(cache));
    std::ifstream in(cache, std::ios::binary);
    // The raw bytes are searched rather than a parsed entry, so a password left in plain form
    // under any key would be found.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << "nor does their cache file";

    // Removal takes the cache file along with the entry; otherwise a search could still find a
    // favourite that is no longer listed.
    favorites().removeFavoriteIdenticalTo(secret);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(hosts(), (std::vector<std::string>{"Alpha.example.com"}));
}

TEST_F(Favorites, TheLegacyFolderAddsOnlyReadableNewShortcutsAndStaysAsItWas) {
    TempDir legacy("legacy-favorites");
    auto known = shortcutTo("known.example.com");
    favorites().addFavorite(known);
    // Read back from disk this is a different object, so it has to be recognised as already
    // present by its contents and not by its pointer.
    ASSERT_TRUE(known->copy()->writeToFile(legacy / "known"));
    ASSERT_TRUE(shortcutTo("new.example.com")->writeToFile(legacy / "new"));
    ASSERT_TRUE(shortcutTo("hidden.example.com")->writeToFile(legacy / ".hidden"));
    // A file that cannot be parsed must be passed over without stopping the upgrade of the others.
    legacy.writeFile("damaged", "not a property list");
    // The iterator lists dot files too, so all four entries count. The same number afterwards
    // shows that the upgrade neither removed nor added a file.
    const auto before = std::distance(fs::directory_iterator(legacy.path()), fs::directory_iterator());

    favorites().upgradeLegacyFavorites(legacy.path());
    EXPECT_EQ(hosts(), (std::vector<std::string>{"known.example.com", "new.example.com"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(legacy.path()), fs::directory_iterator()), before);
}

// A legacy favourite that carries its password: the password goes to the
// keyring and the favourite keeps none, so the next launch finds it already
// there and adds no second one.
class LegacyFavoritesWithKeyring : public KeyringTest {
protected:
    TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
};

TEST_F(LegacyFavoritesWithKeyring, APasswordGoesToTheKeyringAndTheFavoriteIsAddedOnce) {
    TempDir legacy("legacy-favorites");
    auto secret = shortcutTo("legacy.example.com", "lee");
    secret->setPassword("hunter2");
    // The old favourites folder kept shortcuts whole, passwords and all.
    auto data = secret->QSPropertyListObject::toData();
    ASSERT_TRUE(data);
    // The bytes come from the base class's toData(). The qualified call bypasses any override in
    // TAShortcut, so the password stays in the file as this test needs.
    legacy.writeFile("Legacy", *data);

    // Turned on before the upgrade, so that the password found in the file has a keyring to go to.
    QSUserDefaults::standardUserDefaults().setBool(true, TAConnectionWindowController::kUseKeychainKey);
    services_.favorites().upgradeLegacyFavorites(legacy.path());
    auto values = services_.favorites().values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0]->password(), std::nullopt);
    // Looked up with the legacy file's host and user and without a port, as the shortcut was given
    // none.
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname("legacy.example.com", "lee", std::nullopt, nullptr, nullptr),
              "hunter2");

    // The next launch.
    TAFavorites again;
    // A second store stands for the next launch and starts from what the first one saved. The file
    // still holds the password and the saved favourite does not, so the comparison must not count
    // that difference, or a second entry would appear.
    again.upgradeLegacyFavorites(legacy.path());
    EXPECT_EQ(again.values().size(), 1u);
}

// Opens the window on three favourites whose rows follow the name order, not the order of adding:
// 0 is alpha, 1 is Bonjour Mac, 2 is gamma. The tests pass these row numbers to select().
class FavoritesWindow : public Favorites {
protected:
    void SetUp() override {
        favorites().addFavorite(shortcutTo("alpha.example.com"));
        auto bonjour = TAShortcut::shortcut();
        // Only the service name is set, with no host name, which is what makes this a Bonjour
        // favourite for the edit sheet.
        bonjour->setRendezvousName("Bonjour Mac");
        favorites().addFavorite(bonjour);
        favorites().addFavorite(shortcutTo("gamma.example.com"));
        window_ = services_.favoritesWindow();
        window_->showWindow();
        drainMainThread();
    }
    // Runs before the fixture's members are destroyed, so the window closes while the services
    // behind it still exist.
    void TearDown() override { window_->close(); }
    // Replaces the selection: it is cleared once, then each row is added with the Select flag, so
    // {0, 1, 2} leaves three whole rows selected together.
    void select(std::initializer_list<int> rows) {
        auto* table = window_->favoritesTable();
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Needs an open edit sheet, since the result of editSheet() is used without a check. The
    // lookup is by object name, so renaming a widget makes it return null.
    QLineEdit* field(const char* name) { return window_->editSheet()->findChild<QLineEdit*>(name); }
    std::shared_ptr<FavoritesWindowController> window_;
};

TEST_F(FavoritesWindow, EditingWorksOnACopyThatSaveKeepsAndCancelDrops) {
    // In order of name: alpha, Bonjour Mac, gamma.
    select({0});
    window_->editSelectedFavorite();
    ASSERT_NE(window_->editSheet(), nullptr);
    EXPECT_FALSE(window_->editSheet()->findChild<QCheckBox*>("cbBonjour")->isChecked());
    field("txtHostname")->setText("beta.example.com");
    window_->editSheetCancelButtonPressed();
    // Nothing of the cancelled edit shows. The order also proves that sorting ignores case: by
    // character code the capital B of Bonjour would come before the small a of alpha.
    EXPECT_EQ(hosts(), (std::vector<std::string>{"alpha.example.com", "Bonjour Mac", "gamma.example.com"}));

    select({1});
    window_->editSelectedFavorite();
    EXPECT_TRUE(window_->editSheet()->findChild<QCheckBox*>("cbBonjour")->isChecked());
    // For a Bonjour favourite the host field shows the service name, so the same text field serves
    // two different properties.
    EXPECT_EQ(field("txtHostname")->text(), "Bonjour Mac");
    field("txtUsername")->setText("bob");
    window_->editSheetSaveButtonPressed();
    // Index 1 still holds after saving, because changing the user name does not change the name
    // the list is sorted by.
    auto saved = favorites().values()[1];
    EXPECT_EQ(saved->rendezvousName(), "Bonjour Mac");
    // With the box ticked the field's text goes back to the service name only. Were it stored as a
    // host name too, the favourite would turn into an ordinary one.
    EXPECT_EQ(saved->hostname(), std::nullopt);
    EXPECT_EQ(saved->username(), "bob");

    // An ordinary favourite right after starts with the Bonjour box off.
    select({2});
    window_->editSelectedFavorite();
    EXPECT_FALSE(window_->editSheet()->findChild<QCheckBox*>("cbBonjour")->isChecked());
    field("txtHostname")->setText("delta.example.com");
    window_->editSheetSaveButtonPressed();
    EXPECT_EQ(hosts(), (std::vector<std::string>{"alpha.example.com", "Bonjour Mac", "delta.example.com"}));
    // Three entries after two saved edits: saving replaces the edited favourite and does not add
    // the copy beside it.
    EXPECT_EQ(QSUserDefaults::standardUserDefaults().arrayForKey(TAFavorites::kDefaultsKey)->size(), 3u);
}

TEST_F(FavoritesWindow, TheButtonsFollowTheSelectionAndANewFavoriteStartsEmpty) {
    auto enabled = [this](const char* name) { return window_->window()->findChild<QPushButton*>(name)->isEnabled(); };
    // Clears whatever selection the window opened with, so the disabled state is tested from a
    // known start.
    window_->favoritesTable()->clearSelection();
    for (const char* name : {"btnEdit", "btnDelete", "btnConnect"}) EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("btnAdd"));
    select({1});
    for (const char* name : {"btnEdit", "btnDelete", "btnConnect"}) EXPECT_TRUE(enabled(name)) << name;
    // A port other than SSH's own shows after the host, as in the recent list.
    auto ported = shortcutTo("zeta.example.com");
    ported->setPort(2222);
    favorites().addFavorite(ported);
    // The table is read only after the queue has run, so it may pick up a change of the store
    // later than the call that made it.
    drainMainThread();
    const auto* model = window_->favoritesTable()->model();
    // zeta sorts last, so it is found in the bottom row, which is row 3 of four here.
    EXPECT_EQ(model->index(model->rowCount() - 1, 0).data().toString(), "zeta.example.com:2222");
    EXPECT_EQ(model->index(0, 0).data().toString(), "alpha.example.com");
    // Emptied, the list leaves nothing to act on.
    for (const auto& favorite : favorites().values()) favorites().removeFavoriteIdenticalTo(favorite);
    drainMainThread();
    for (const char* name : {"btnEdit", "btnDelete", "btnConnect"}) EXPECT_FALSE(enabled(name)) << name;

    // The example host is a placeholder, not a value: Save waits for one.
    window_->addFavorite();
    ASSERT_NE(window_->editSheet(), nullptr);
    // The button belongs to the sheet, so the pointer is used only until the sheet is saved.
    auto* save = window_->editSheet()->findChild<QPushButton*>("btnSave");
    EXPECT_EQ(field("txtHostname")->text(), "");
    EXPECT_EQ(field("txtHostname")->placeholderText(), FavoritesWindowController::kPlaceholderHostname);
    EXPECT_FALSE(save->isEnabled());
    field("txtHostname")->setText("omega.example.com");
    // No draining in between: the button must react to the text change itself.
    EXPECT_TRUE(save->isEnabled());
    window_->editSheetSaveButtonPressed();
    // The list was emptied above, so the new favourite is the only one.
    EXPECT_EQ(hosts(), std::vector<std::string>{"omega.example.com"});
}

TEST_F(FavoritesWindow, DeletingSeveralAsksOnceWithTheirNumber) {
    select({0, 1, 2});
    window_->deleteSelectedFavorite();
    drainMainThread();
    auto sheets = OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet");
    // One sheet for three selected rows: the question is asked for the whole selection, not for
    // each row.
    ASSERT_EQ(sheets.size(), 1u);
    // The plain cast relies on the lookup by class name just above. The raw pointer stays valid
    // because the vector of shared pointers keeps the sheet alive.
    auto* sheet = static_cast<QSSheet*>(sheets.front().get());
    auto* heading = sheet->window()->findChild<QLabel*>("txtHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Delete 3 Favorites?");
    // The deletion hangs on this answer; the store and the defaults are looked at only after the
    // queued work has run.
    sheet->endSheetWithOkAction();
    drainMainThread();
    EXPECT_TRUE(favorites().values().empty());
    // The key still holds an array, now an empty one. A missing key would give an empty optional,
    // which must not be dereferenced.
    EXPECT_TRUE(QSUserDefaults::standardUserDefaults().arrayForKey(TAFavorites::kDefaultsKey)->empty());
}

// Start-up: the preferences' version, "--url" and documents.
class StartUp : public ::testing::Test {
protected:
    TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    // Built on the services and therefore declared after them, so that it is destroyed first.
    TAAppDelegate delegate_{services_};
    // Asks the window manager afresh on each call, so the result reflects dialogs opened or closed
    // since. The returned pointers keep their controllers alive while the caller holds them.
    std::vector<std::shared_ptr<TAConnectionWindowController>> dialogs() {
        std::vector<std::shared_ptr<TAConnectionWindowController>> found;
        for (const auto& c : services_.windowManager().windowControllersOfClassNamed("TAConnectionWindowController"))
            found.push_back(std::dynamic_pointer_cast<TAConnectionWindowController>(c));
        return found;
    }
};

TEST_F(StartUp, OlderPreferencesAreReplacedAndCurrentOnesKept) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    delegate_.applicationWillFinishLaunching();
    // Asked before the test stores any version of its own, so the value comes from what launching
    // has set up.
    EXPECT_TRUE(delegate_.checkPrefsVersion()) << "a first launch reads the registered version";
    defaults.setInteger(15, TAAppDelegate::kPrefsVersionKey);
    defaults.setBool(true, "showInvisibleFiles");
    // With 15 stored the check returns false, drops the user's settings and writes kPrefsVersion,
    // so the same question answers true the next time.
    EXPECT_FALSE(delegate_.checkPrefsVersion());
    EXPECT_FALSE(defaults.boolForKey("showInvisibleFiles")) << "settings back to their defaults";
    EXPECT_EQ(defaults.integerForKey(TAAppDelegate::kPrefsVersionKey), TAAppDelegate::kPrefsVersion);
    EXPECT_TRUE(delegate_.checkPrefsVersion());
    // Sheets stay listed in the shared window manager until closed, and later tests count sheets
    // there.
    for (const auto& c : OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet")) c->close();
}

// The files view's "Add to Favorites" reaches the delegate by its action name.
TEST_F(StartUp, AFavoriteAddedByNameKeepsNoPassword) {
    auto shortcut = shortcutTo("browsed.example.com", "erin");
    shortcut->setPassword("hunter2");
    // The method is found by name and argument type at run time, so renaming addFavorite or
    // changing its parameter would still compile and fail only here.
    ASSERT_TRUE(QMetaObject::invokeMethod(&delegate_, "addFavorite", Q_ARG(std::shared_ptr<TAShortcut>, shortcut)));
    const auto favorites = services_.favorites().values();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0]->hostname(), "browsed.example.com");
    EXPECT_EQ(favorites[0]->password(), std::nullopt);
}

// Scripts and transfers open shortcuts through the services' opener, which
// hands them to the application delegate while there is one.
TEST(ApplicationShortcutOpener, HandsShortcutsToTheDelegateWhileItLives) {
    TestDefaults defaults;
    // Uses applicationParts(), unlike the fixtures here, which pass empty Parts; the opener has to
    // come out non-null.
    TAApplicationServices services(TAApplicationServices::applicationParts());
    const auto opener = services.shortcutOpener();
    ASSERT_TRUE(opener);
    const auto dialogs = [&] {
        return services.windowManager().windowControllersOfClassNamed("TAConnectionWindowController");
    };
    // With no delegate the shortcut is dropped and not kept for later: after one is created below,
    // only its own dialog appears.
    opener->openShortcut(shortcutTo("before.example.com", "olga"));
    EXPECT_TRUE(dialogs().empty()) << "no delegate yet";
    {
        TAAppDelegate delegate(services);
        opener->openShortcut(shortcutTo("opener.example.com", "olga"));
        ASSERT_EQ(dialogs().size(), 1u);
        // The host name tells which shortcut opened the single dialog; a late arrival of the
        // earlier one would show before.example.com.
        EXPECT_EQ(std::dynamic_pointer_cast<TAConnectionWindowController>(dialogs()[0])->inputAddressAndPort(),
                  "opener.example.com");
    }
    // The same opener is still usable after the delegate's end. The count stays at 1 because the
    // earlier dialog is still open and no second one joins it.
    opener->openShortcut(shortcutTo("after.example.com", "olga"));
    EXPECT_EQ(dialogs().size(), 1u) << "the delegate has gone";
    for (const auto& c : dialogs()) c->close();
}

TEST_F(StartUp, URLsAndShortcutFilesOpenConnectDialogs) {
    TempDir files("startup-files");
    auto shortcut = shortcutTo("files.example.com", "carol");
    ASSERT_TRUE(shortcut->writeToFile(files / "Files.TamoShortcut"));
    // The arguments hold one URL, one file and a final "--url" with no value after it. The last
    // must be ignored, so two dialogs are expected and not three.
    delegate_.openArguments({"--url", "tamo://dave@url.example.com:2222/",
                             QString::fromStdString(files / "Files.TamoShortcut"), "--url"});
    // URLs open a moment after the start.
    ASSERT_TRUE(waitFor(
        [&] {
            // The queue is run inside the condition, so the delayed opening can take place while
            // the test waits for it.
            drainMainThread();
            return dialogs().size() == 2;
        },
        std::chrono::seconds(30)));
    std::vector<std::pair<std::string, std::string>> filled;
    for (const auto& d : dialogs()) filled.emplace_back(d->inputAddressAndPort(), d->inputUsername());
    // The URL and the file may open in either order, so the pairs are sorted by address before
    // they are compared.
    std::sort(filled.begin(), filled.end());
    // The dialog keeps a port in the address field, so the URL gives url.example.com:2222 there
    // and dave as the user.
    EXPECT_EQ(filled, (std::vector<std::pair<std::string, std::string>>{{"files.example.com", "carol"},
                                                                        {"url.example.com:2222", "dave"}}));
    for (const auto& d : dialogs()) d->close();

    // A file that is no shortcut is refused with false. Any sheet this brings up is closed on the
    // next line.
    EXPECT_FALSE(delegate_.applicationOpenFile(files.writeFile("notes.txt", "plain")));
    for (const auto& c : OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet")) c->close();
}

// A shortcut file (from the desktop, a download, a second launch) that would
// start a transfer says what it sends or fetches, from where to where, and
// starts nothing until the user goes on; one without a transfer opens its
// connect dialog at once.
TEST_F(StartUp, AShortcutFileThatTransfersAsksBeforeItConnects) {
    TempDir files("startup-files");
    struct Case {
        const char* name;
        bool upload;
        bool goOn;
    };
    // Each direction is run twice, first cancelled and then continued, so a cancelled round must
    // leave nothing behind that the next one would count.
    for (const Case& c : {Case{"upload cancelled", true, false}, Case{"upload", true, true},
                          Case{"download cancelled", false, false}, Case{"download", false, true}}) {
        SCOPED_TRACE(c.name);
        auto shortcut = shortcutTo("files.example.com", "carol");
        if (c.upload) {
            shortcut->setLocalUploadPaths(std::vector<std::string>{"/home/carol/.ssh/id_ed25519"});
            shortcut->setRemoteUploadDestination("incoming");
        } else {
            shortcut->setRemoteDownloadPaths(std::vector<std::string>{"Documents/report.pdf"});
            // The temporary folder is the download's destination, so its path is one of the texts
            // the question must show.
            shortcut->setLocalDownloadDestination(files.path());
        }
        // Every round writes to the same path, so each question must come from the file as it is
        // now, not from an earlier reading.
        const std::string path = files / "Transfer.TamoShortcut";
        ASSERT_TRUE(shortcut->writeToFile(path));
        // True says that the file was accepted, not that a transfer began: the same answer comes
        // in the rounds that are cancelled afterwards.
        EXPECT_TRUE(delegate_.applicationOpenFile(path));
        drainMainThread();
        EXPECT_TRUE(dialogs().empty()) << "nothing connects before the user answers";
        auto sheets = OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet");
        // Exactly one sheet, so the sheet of the round before must already have left the window
        // manager's list.
        ASSERT_EQ(sheets.size(), 1u);
        // The shared pointer keeps the sheet alive while it is being ended below, even if the
        // window manager lets go of it.
        auto sheet = std::dynamic_pointer_cast<QSSheet>(sheets.front());
        const std::string body = sheet->window()->findChild<QLabel*>("txtBody")->text().toStdString();
        for (const std::string& shown : c.upload ? std::vector<std::string>{"/home/carol/.ssh/id_ed25519", "incoming",
                                                                            "files.example.com", "carol"}
                                                 : std::vector<std::string>{"Documents/report.pdf", files.path(),
                                                                            "files.example.com", "carol"})
            EXPECT_NE(body.find(shown), std::string::npos) << shown << " in: " << body;
        if (c.goOn) sheet->endSheetWithOkAction();
        else sheet->endSheetWithCancelAction();
        drainMainThread();
        // Going on opens one connect dialog, cancelling opens none; in both cases the queue has
        // run first.
        EXPECT_EQ(dialogs().size(), c.goOn ? 1u : 0u);
        for (const auto& d : dialogs()) {
            EXPECT_EQ(d->inputAddressAndPort(), "files.example.com");
            d->close();
        }
        // Lets closed dialogs leave the list, as the next round begins by expecting it to be
        // empty.
        drainMainThread();
    }
    // Without a transfer nothing is asked.
    ASSERT_TRUE(shortcutTo("files.example.com", "carol")->writeToFile(files / "Plain.TamoShortcut"));
    // The same host and user as above but no paths, so the transfer alone decides whether the
    // question is asked.
    EXPECT_TRUE(delegate_.applicationOpenFile(files / "Plain.TamoShortcut"));
    drainMainThread();
    // Checked together with the dialog count below: no sheet is up and the dialog is already
    // there, so it did not wait for an answer.
    EXPECT_TRUE(OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet").empty());
    EXPECT_EQ(dialogs().size(), 1u);
    for (const auto& d : dialogs()) d->close();
}

}  // namespace
