// The updater's window and preference pane, offscreen, driven by a real
// updater against the test's own server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "interface-kit/QSNibTable.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"
#include "UpdaterTestSupport.h"
#include "updater/OrrowfellSoftwareUpdaterWindowController.h"
#include "windows/OrrowfellPreferenceController.h"
#include "shell/TAShellNibs.h"
#include "updater/SoftwareUpdatePreferencesPaneController.h"

using namespace updater_testing;

namespace {

// A missing widget is recorded as a failure under its name and null is returned, so the log tells
// which name in the window's layout no longer matches.
template <typename T = QWidget>
T* find(QWidget* root, const char* name) {
    T* w = QSNib::outlet<T>(root, name);
    EXPECT_TRUE(w) << name;
    return w;
}

// Saved for a person to look at when the build folder is known.
void saveShot(QWidget* w, const char* name) {
    // The widget is painted into a pixmap, which works offscreen. The check for a null image runs
    // even when nothing is saved.
    QPixmap shot = w->grab();
    EXPECT_FALSE(shot.isNull());
    if (const char* build = getenv("TAMO_BINARY_DIR")) {
        // The folder is created first, because QPixmap::save() does not create missing
        // directories.
        QDir().mkpath(QString(build) + "/screenshots");
        shot.save(QString(build) + "/screenshots/" + name + ".png");
    }
}

// Unlike the state tests, these run on Qt's event loop with a real local connection, so results
// that depend on the server have to be awaited with waitUntil().
class UpdaterWindow : public ::testing::Test {
protected:
    void SetUp() override {
        defaults.defaults().setObject(server.url("/feed.xml"), OrrowfellSoftwareUpdater::kFeedURLKey);
        // The feed names an archive on the same server, but no route is set up for that path. The
        // tests here stop at the offer.
        server.serve("/feed.xml", Response(Response::whole, 200, feedFor("2.8", server.url("/Tamo_2.8.tgz"), "AAAA", 100)));
        shipMakersKey(dir / "app");
        window = QSWindowController::controller<OrrowfellSoftwareUpdaterWindowController>();
        // The updater receives the window as its user interface by reference, so the window has to
        // be created first and must outlive it.
        updater = std::make_unique<OrrowfellSoftwareUpdater>(env, *window, defaults.defaults(),
                                                             OrrowfellApplicationFolder{dir / "app", "Tamo"}, "2.7",
                                                             dir.makeDir("support"));
        updater->setDelegate(&delegate);
    }
    void TearDown() override {
        // The updater goes before the window closes, so closing cannot reach an updater that is
        // still at work, and the updater never outlives its interface.
        updater.reset();
        window->close();
    }
    QWidget* w() { return window->window(); }
    QString text(const char* name) { return find<QLabel>(w(), name)->text(); }

    tamo::testing::TempDir dir{"tamo-updater-window"};
    tamo::testing::TestDefaults defaults;
    TestHttpServer server;
    TestQtEnvironment env;
    TestDelegate delegate;
    std::shared_ptr<OrrowfellSoftwareUpdaterWindowController> window;
    std::unique_ptr<OrrowfellSoftwareUpdater> updater;
};

TEST_F(UpdaterWindow, AnOfferShowsReleaseNotesWithoutLoadingAnythingAndSkipsOnRequest) {
    updater->performManualCheck();
    // The server answers only when the event loop runs. Until the wait below, the window is
    // certain to still show the check in progress.
    EXPECT_EQ(window->layout(), OrrowfellSoftwareUpdaterWindowController::Layout::progress);
    EXPECT_EQ(text("headingTextField"), "Checking for updates...");
    EXPECT_EQ(find<QProgressBar>(w(), "progressIndicator")->maximum(), 0);  // indeterminate
    ASSERT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kUpdateAvailable; }));

    EXPECT_TRUE(w()->isVisible());
    EXPECT_EQ(window->layout(), OrrowfellSoftwareUpdaterWindowController::Layout::releaseNotes);
    EXPECT_EQ(text("headingTextField"), "A newer version of Tamo is available.");
    EXPECT_EQ(text("detailsTextField"),
              "Tamo 2.8 is now available. This is newer than the version you are currently using (2.7). Would you "
              "like to install the newer version now?");
    // The notes come from the feed's description, which holds a heading, a paragraph and an image
    // on another address; the text has to appear although the image is refused.
    auto* notes = find<OrrowfellReleaseNotesView>(w(), "releaseNotesWebView");
    EXPECT_TRUE(notes->isVisible());
    EXPECT_TRUE(notes->toPlainText().contains("Faster copies."));
    EXPECT_GT(notes->refusedResourceCount(), 0);  // the tracker image was not fetched
    EXPECT_FALSE(find<QLabel>(w(), "iconImageView")->pixmap().isNull());
    EXPECT_GE(w()->width(), 660);
    EXPECT_GE(w()->height(), 480);
    EXPECT_LT(w()->minimumHeight(), w()->maximumHeight());  // this layout resizes
    // The three buttons belong to the window and stay the same objects when the layout changes, so
    // these pointers are used again after the second check.
    auto* ok = find<QPushButton>(w(), "okButton");
    auto* cancel = find<QPushButton>(w(), "cancelButton");
    auto* aux = find<QPushButton>(w(), "auxButton");
    EXPECT_EQ(ok->text(), "Install Now");
    EXPECT_EQ(cancel->text(), "Later");
    EXPECT_EQ(aux->text(), "Skip This Version");
    EXPECT_TRUE(ok->isEnabled() && cancel->isVisible() && aux->isVisible());
    saveShot(w(), "updater-offer");

    // The click travels from the button through the window controller to the updater, which stores
    // the skipped version and resets. All of it happens within the click, so no wait is needed.
    QTest::mouseClick(aux, Qt::LeftButton);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    EXPECT_FALSE(w()->isVisible());
    EXPECT_EQ(defaults.defaults().arrayForKey(OrrowfellSoftwareUpdater::kSkippedVersionsKey), PlistArray{PlistValue("2.8")});

    // "Up to date" after an offer: the third button's old title stays out of sight.
    server.serve("/feed.xml", Response(Response::whole, 200, feedFor("2.7", server.url("/Tamo_2.7.tgz"), "AAAA", 100)));
    // The feed at the same address now holds 2.7, the running version, so the same updater ends at
    // kFinished where it made an offer before.
    updater->performManualCheck();
    ASSERT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kFinished; }));
    EXPECT_EQ(window->layout(), OrrowfellSoftwareUpdaterWindowController::Layout::informationOnly);
    EXPECT_EQ(text("headingTextField"), "Tamo is up to date.");
    EXPECT_FALSE(aux->isVisible());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(ok->text(), "OK");
    // Equal minimum and maximum sizes keep the user from resizing the window. The release notes
    // layout had loosened these limits, so they must be set again on the change.
    EXPECT_EQ(w()->minimumSize(), w()->maximumSize());  // fixed
    saveShot(w(), "updater-up-to-date");
    // Escape dismisses the alert, as its only button does.
    w()->activateWindow();
    // Keyboard input belongs to the active window, so the key is sent only after activation has
    // taken effect.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w()));
    QTest::keyClick(w(), Qt::Key_Escape);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    EXPECT_FALSE(w()->isVisible());
}

TEST_F(UpdaterWindow, ShowsErrorsAndTheCountdown) {
    // Without a feed address the check fails before any request is made, and the error is on
    // screen as soon as the call returns.
    defaults.defaults().removeObjectForKey(OrrowfellSoftwareUpdater::kFeedURLKey);
    updater->performManualCheck();
    EXPECT_EQ(text("headingTextField"), "This application is not configured for automatic update.");
    EXPECT_EQ(text("detailsTextField"), "The URL to use to check for new versions is unknown.");
    EXPECT_FALSE(find<QPushButton>(w(), "auxButton")->isVisible());

    // The window is driven directly from here on, without the updater. 75 seconds are split into 1
    // minute and 15 seconds, and the text ends in a space.
    window->setSecondsUntilAutoContinue(75);
    EXPECT_EQ(text("autoContinueInfoTextField"), "The update will continue automatically in 1 min. 15 sec. ");
    // Zero means no countdown, so the line is emptied and does not read "0 sec."
    window->setSecondsUntilAutoContinue(0);
    EXPECT_EQ(text("autoContinueInfoTextField"), "");

    window->informUserThatDownloadIsInProgress();
    // A progress bar counts in int, which ends at 2147483647, so byte counts of 3 and 6 billion
    // have to be scaled down before they reach it.
    window->setProgress(3e9, 6e9);  // larger than an int
    auto* bar = find<QProgressBar>(w(), "progressIndicator");
    // Half of the bytes must show as half of the bar. Comparing the ratio leaves the window free
    // to choose its own scale.
    EXPECT_EQ(bar->value() * 2, bar->maximum());
    saveShot(w(), "updater-progress");
}

TEST_F(UpdaterWindow, ThePaneFollowsTheSettingsAndTheChecks) {
    // In the preferences window, as the application shows it.
    taRegisterShellNibs(QSNibTable::shared());
    // The preferences window starts without panes, so the pane added next is the only one the test
    // can select.
    auto preferences = QSWindowController::controller<OrrowfellPreferenceController>(
        std::vector<OrrowfellPreferencePane>{}, "", false);
    preferences->addPane(SoftwareUpdatePreferencesPaneController::preferencePane(*updater, defaults.defaults()));
    preferences->showPreferencesPanel();
    ASSERT_TRUE(preferences->selectPaneWithIdentifier(SoftwareUpdatePreferencesPaneController::kIdentifier));
    QWidget* view = find(preferences->window(), "SoftwareUpdatePreferencesPane");
    // Every lookup below starts from this view, so the test stops here if it is missing.
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    auto* checkNow = find<QPushButton>(view, "checkNowButton");
    // The settings are fresh for each test, so no check has been recorded yet.
    EXPECT_EQ(find<QLabel>(view, "statusMessageDisplay")->text(), "Last check: Never.");
    EXPECT_TRUE(checkNow->isEnabled());

    QTest::mouseClick(checkNow, Qt::LeftButton);
    // The button is already disabled when the click returns, before the server has had a chance to
    // answer. A second check cannot be started meanwhile.
    EXPECT_FALSE(checkNow->isEnabled());  // while the check runs
    ASSERT_TRUE(waitUntil([&] { return updater->state() == OrrowfellSoftwareUpdater::kUpdateAvailable; }));
    EXPECT_NE(find<QLabel>(view, "statusMessageDisplay")->text(), "Last check: Never.");
    // The offer is closed through the updater and not through the pane, so the button can only
    // come back if the pane follows the updater's changes.
    updater->cancel();
    EXPECT_TRUE(checkNow->isEnabled());

    // Buttons with a label are clicked on their indicator, at the left.
    auto clickIndicator = [](QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); };
    clickIndicator(find<QRadioButton>(view, "modeAutomaticButton"));
    // The click must reach the settings, and the running updater must see the new mode without
    // being rebuilt.
    EXPECT_EQ(defaults.defaults().integerForKey(OrrowfellSoftwareUpdater::kModeKey), 2);
    EXPECT_EQ(updater->updateMode(), 2);
    clickIndicator(find<QCheckBox>(view, "includePrereleaseVersionsCheckbox"));
    EXPECT_TRUE(defaults.defaults().boolForKey(OrrowfellSoftwareUpdater::kIncludePrereleasesKey));
    saveShot(preferences->window(), "updater-preferences-pane");
    preferences->close();

    EXPECT_TRUE(SoftwareUpdatePreferencesPaneController::lastCheckText(0.0).startsWith("Last check: "));
    EXPECT_NE(SoftwareUpdatePreferencesPaneController::lastCheckText(0.0), "Last check: Never.");
    // Times count from the start of 2001: 978307200 seconds are the 11323 days back to 1970. That
    // date means no check was ever made, while 0.0 is an ordinary date and is shown as one.
    EXPECT_EQ(SoftwareUpdatePreferencesPaneController::lastCheckText(-978307200.0), "Last check: Never.");  // 1970
}

TEST_F(UpdaterWindow, ThePaneOffersNothingWhereNoFeedOrMakersKeyShips) {
    struct Case {
        // The name of the case for the failure message, next to the step that takes one part of
        // the configuration away.
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no maker's key", [&] { std::filesystem::remove(dir / "app/Resources/" + OrrowfellSoftwareUpdater::kPublicKeyFileName); }},
        {"no feed", [&] { defaults.defaults().removeObjectForKey(OrrowfellSoftwareUpdater::kFeedURLKey); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Key and address are both restored before each case removes one of them. Without this the
        // second case would still lack the key and prove nothing about the feed.
        shipMakersKey(dir / "app");
        defaults.defaults().setObject(server.url("/feed.xml"), OrrowfellSoftwareUpdater::kFeedURLKey);
        c.arrange();
        // The pane is built after the arrangement, so this checks what it shows from the start and
        // not how it reacts to a later change.
        auto* pane = new SoftwareUpdatePreferencesPaneController(*updater, defaults.defaults());
        // The view is put into no window here, so the test deletes it itself.
        std::unique_ptr<QWidget> view(pane->view());
        EXPECT_EQ(find<QLabel>(view.get(), "statusMessageDisplay")->text(),
                  SoftwareUpdatePreferencesPaneController::notConfiguredText());
        // The message must send the user somewhere useful, since this copy cannot update itself.
        EXPECT_NE(SoftwareUpdatePreferencesPaneController::notConfiguredText().indexOf("package manager"), -1);
        EXPECT_FALSE(find<QPushButton>(view.get(), "checkNowButton")->isEnabled());
        for (const char* mode : {"modeOffButton", "modeAskButton", "modeAutomaticButton"})
            EXPECT_FALSE(find<QRadioButton>(view.get(), mode)->isEnabled()) << mode;
        // The prerelease choice is disabled along with the check button and the modes, as it would
        // have no effect either.
        EXPECT_FALSE(find<QCheckBox>(view.get(), "includePrereleaseVersionsCheckbox")->isEnabled());
    }
}

}  // namespace
