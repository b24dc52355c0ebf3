// The updater's decisions with its timers and clock in the test's hands:
// which release is offered, when automatic checks run, the countdown of
// automatic mode, the notifications the preference pane follows.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/QSNotificationCenter.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "testing/TestDefaults.h"
#include "UpdaterTestSupport.h"

using namespace updater_testing;

namespace {

// Timers run when the test moves the clock; the feed is whatever the test
// put in, answered on the next move.
class ManualEnvironment : public OrrowfellSoftwareUpdaterEnvironment {
public:
    Clock::time_point now() override { return clock; }
    // The deadline is fixed against the test's clock at the moment of the call, and nothing runs
    // here, so even a timer of zero seconds waits for the next advance().
    void scheduleAfter(double seconds, std::function<void()> fn) override {
        timers.push_back({clock + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                          std::move(fn)});
    }
    // Moves the clock by `seconds`, running what falls due in order.
    void advance(double seconds) {
        // The end is worked out before any timer runs, because the loop moves the clock as it goes
        // and a later reading would stretch the interval.
        Clock::time_point end = clock + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (true) {
            // A timer that has just run may have asked for the feed. Answering at the top of each
            // pass gives the reply at that timer's own time, before a later timer runs, and also
            // once more before the loop ends.
            deliverFeed();
            // Of several timers due at the same moment, min_element takes the first in the list,
            // so they run in the order they were scheduled.
            auto next = std::min_element(timers.begin(), timers.end(), [](auto& a, auto& b) { return a.first < b.first; });
            // A timer due exactly at the end still runs: after a 60 second timer is set,
            // advance(60) fires it and advance(59) does not.
            if (next == timers.end() || next->first > end) break;
            clock = next->first;
            // The function is taken out and its entry erased before the call, since it may
            // schedule another timer, and growing the vector would invalidate the iterator.
            auto fn = std::move(next->second);
            timers.erase(next);
            fn();
        }
        // When the last timer fell before the end, or none was due, the remaining time still has
        // to pass.
        clock = end;
    }
    // Answers pending requests without moving the clock. A test that calls this instead of
    // advance() sees the result of a check with no timer firing in between.
    void deliverFeed() {
        while (!fetches.empty()) {
            auto done = std::move(fetches.front());
            // The request leaves the list before it is answered, so a callback that asks for the
            // feed again adds a new entry, which this same loop then answers.
            fetches.erase(fetches.begin());
            ++feedReads;
            // An empty feed stands for a failed read: the callback gets no bytes. The text "no
            // feed" is passed along in both cases.
            done(feed.isEmpty() ? std::nullopt : std::optional<Bytes>(Bytes(feed.begin(), feed.end())), "no feed");
        }
    }
    bool isAcceptableURL(const std::string& url) const override { return url.rfind("https://", 0) == 0; }
    void fetchFeed(const std::string&, std::function<void(std::optional<Bytes>, const std::string&)> done) override {
        fetches.push_back(std::move(done));
    }
    // The download is counted but never reports anything to the observer, so an updater that
    // starts one stays in its downloading state for the test to inspect.
    std::unique_ptr<OrrowfellUpdateDownload> startDownload(const std::string&, std::int64_t,
                                                           OrrowfellUpdateDownloadObserver&) override {
        struct Nothing : OrrowfellUpdateDownload {
            void cancel() override {}
        };
        ++downloads;
        return std::make_unique<Nothing>();
    }
    void observeApplicationWillTerminate(std::function<void()>) override {}
    void terminateApplication() override {}
    std::vector<std::string> launchArguments() override { return {}; }
    bool isActiveApplication() override { return false; }
    void activateApplication() override {}

    // The clock starts at the real time and from then on moves only through advance(), so slow
    // test runs do not change any result.
    Clock::time_point clock = Clock::now();
    std::vector<std::pair<Clock::time_point, std::function<void()>>> timers;
    std::vector<std::function<void(std::optional<Bytes>, const std::string&)>> fetches;
    QByteArray feed;
    // Counts answered requests, not requests made. A test that expects zero must call
    // deliverFeed() or advance() first, or a waiting request would go unnoticed.
    int feedReads = 0;
    int downloads = 0;
};

class UpdaterStates : public ::testing::Test {
protected:
    // Each test starts with a feed address set and release 2.8 on offer. Tests that need something
    // else change it before they check.
    void SetUp() override {
        defaults.defaults().setObject("https://updates.example/feed.xml", OrrowfellSoftwareUpdater::kFeedURLKey);
        offer("2.8");
    }
    // Replaces what later reads return. The version goes into both the archive's name and the
    // feed's version attribute, while the archive itself is never fetched, as downloads here do
    // nothing.
    void offer(const std::string& version) {
        env.feed = feedFor(version, "https://updates.example/Tamo_" + version + ".tgz", "AAAA", 100);
    }
    // The key file is written first, so the updater finds a complete configuration from its
    // construction on. The caller holds the updater in a local, which goes before the fixture's
    // environment, interface and settings that it refers to.
    std::unique_ptr<OrrowfellSoftwareUpdater> make(const std::string& running) {
        shipMakersKey(dir / "app");
        auto u = std::make_unique<OrrowfellSoftwareUpdater>(env, ui, defaults.defaults(),
                                                            OrrowfellApplicationFolder{dir / "app", "Tamo"}, running,
                                                            dir.makeDir("support"));
        u->setDelegate(&delegate);
        return u;
    }

    tamo::testing::TempDir dir{"tamo-updater-states"};
    tamo::testing::TestDefaults defaults;
    ManualEnvironment env;
    RecordingUserInterface ui;
    TestDelegate delegate;
};

TEST_F(UpdaterStates, OffersOnlyANewerReleaseToARunningReleaseOrPrerelease) {
    // Each row gives the running version, the version in the feed, whether the user asked for the
    // check, and whether the feed's version was skipped earlier.
    struct Case {
        const char* running;
        const char* feed;
        bool manual;
        bool skipped;
        bool offered;
    } cases[] = {
        {"2.7b2", "2.7", true, false, true},
        {"2.7", "2.7b2", true, false, false},
        {"2.7", "2.7", true, false, false},
        {"2.7d3", "9.0", true, false, false},  // a development build is never offered one
        {"2.7", "2.8", false, true, false},    // skipped: not by an automatic check...
        {"2.7", "2.8", true, true, true},      // ...but by Check Now
        {"bogus", "2.8", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " against " + c.feed);
        // The settings live through the whole loop, so the list is written for each row. An empty
        // array clears what the row before left behind.
        defaults.defaults().setObject(c.skipped ? PlistArray{PlistValue(c.feed)} : PlistArray{},
                                      OrrowfellSoftwareUpdater::kSkippedVersionsKey);
        offer(c.feed);
        auto updater = make(c.running);
        if (c.manual) updater->performManualCheck();
        else updater->checkForUpdates();
        // The feed is answered without advancing the clock, so the updater's own timed checks stay
        // out of the result.
        env.deliverFeed();
        // A check without an offer ends differently by kind: a manual one stops at kFinished to
        // tell the user, an automatic one goes straight back to kReady. For 2.7 against a skipped
        // 2.8, checkForUpdates() therefore gives kReady.
        EXPECT_EQ(updater->state(), c.offered ? OrrowfellSoftwareUpdater::kUpdateAvailable
                                              : (c.manual ? OrrowfellSoftwareUpdater::kFinished : OrrowfellSoftwareUpdater::kReady));
        // Only a manual check has a user waiting for the answer. Even the unreadable running
        // version "bogus" ends in the ordinary up-to-date message and not in an error.
        if (!c.offered && c.manual) {
            EXPECT_EQ(ui.calls.back(), "uptodate");
        }
    }
}

TEST_F(UpdaterStates, AutomaticChecksWaitForUptimeAndADaySinceTheLast) {
    tamo::testing::LogCapture log;
    defaults.defaults().setInteger(2, OrrowfellSoftwareUpdater::kModeKey);
    // Uptime comes from the delegate and not from the environment's clock, so the test has to move
    // the two separately.
    delegate.uptime = 60;
    auto updater = make("2.7");
    env.advance(60);  // the first look, a minute after launch: too early
    EXPECT_EQ(env.feedReads, 0);
    EXPECT_TRUE(log.contains("app has not been running long enough"));
    // 60 seconds already passed plus the coming 3600 make 3660. The value must be in place before
    // the clock moves, because the timer asks for it while it fires.
    delegate.uptime = 3660;
    env.advance(3600);  // an hour later: checks, finds 2.8, counts the check
    EXPECT_EQ(env.feedReads, 1);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kUpdateAvailable);
    EXPECT_TRUE(updater->timeIntervalSinceLastAutomaticVersionCheck() < 1);
    EXPECT_TRUE(ui.saw("available"));

    // The offer is closed before the clock goes on. In mode 2 it counts down by itself and could
    // otherwise turn into a download during the next hour.
    updater->cancel();
    env.advance(3600);  // within the day: postponed
    EXPECT_EQ(env.feedReads, 1);
    EXPECT_TRUE(log.contains("less than one day ago"));

    defaults.defaults().setInteger(0, OrrowfellSoftwareUpdater::kModeKey);
    // A full day passes, so the one-day limit no longer holds the check back; that the count stays
    // at 1 is due to the mode.
    env.advance(86400);  // mode 0: the timer stops at its next firing
    EXPECT_EQ(env.feedReads, 1);
    // An empty list shows that the firing timer did not schedule a successor, and not merely that
    // it skipped one check.
    EXPECT_TRUE(env.timers.empty());
    defaults.defaults().setInteger(1, OrrowfellSoftwareUpdater::kModeKey);  // a change schedules one check
    ASSERT_EQ(env.timers.size(), 1u);
    // The new timer is due a minute from the current clock, the same delay as the first look after
    // launch.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(env.timers[0].first - env.clock).count(), 60);
}

TEST_F(UpdaterStates, ACopyWithoutFeedOrMakersKeyNeverChecksByItself) {
    defaults.defaults().setInteger(2, OrrowfellSoftwareUpdater::kModeKey);
    auto updater = make("2.7");
    EXPECT_TRUE(updater->isConfigured());
    // The key ships in the program's own files, not in the user's settings.
    std::filesystem::remove(dir / "app/Resources/" + OrrowfellSoftwareUpdater::kPublicKeyFileName);
    // A key placed in the settings must not make up for the missing file, or whoever can write the
    // settings could choose which key is believed.
    defaults.defaults().setObject(std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), "orrowFellSoftwareUpdaterPublicKey");
    // The same updater said yes a moment ago, so the key file is looked up at each call and not
    // remembered from construction.
    EXPECT_FALSE(updater->isConfigured());
    // Two days are longer than the required gap between checks, so that gap cannot be the reason
    // for the count of 0.
    env.advance(2 * 86400);
    EXPECT_EQ(env.feedReads, 0);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    updater->performManualCheck();  // Check Now, were it offered: no feed is read
    env.deliverFeed();
    EXPECT_EQ(env.feedReads, 0);
    ASSERT_TRUE(updater->error());
    EXPECT_EQ(updater->error()->code, 1003);
    // Acknowledges the error, so the updater is not left in its error state for the second half of
    // the test.
    updater->proceed();

    // The file now exists but its content does not parse as a key. Presence alone does not count
    // as configured.
    shipMakersKey(dir / "app", "not a key");
    EXPECT_FALSE(updater->isConfigured());
    // The good key is put back first, so the missing feed address is the only thing left that can
    // make the answer false.
    shipMakersKey(dir / "app");
    defaults.defaults().removeObjectForKey(OrrowfellSoftwareUpdater::kFeedURLKey);
    EXPECT_FALSE(updater->isConfigured());
    env.advance(2 * 86400);
    EXPECT_EQ(env.feedReads, 0);
}

TEST_F(UpdaterStates, AutomaticModeCountsDownAndThenDownloads) {
    defaults.defaults().setInteger(2, OrrowfellSoftwareUpdater::kModeKey);
    // The delay is set before the offer appears, since the countdown starts from it.
    defaults.defaults().setInteger(75, OrrowfellSoftwareUpdater::kAutomaticProceedDelayKey);
    auto updater = make("2.7");
    updater->checkForUpdates();
    env.deliverFeed();
    ASSERT_EQ(updater->state(), OrrowfellSoftwareUpdater::kUpdateAvailable);
    ASSERT_FALSE(ui.countdown.empty());
    // The largest value reported is the configured delay, whatever other values the interface
    // received before or since.
    EXPECT_EQ(*std::max_element(ui.countdown.begin(), ui.countdown.end()), 75);
    // One second short of the delay the offer must still stand; the next second makes 75 and
    // starts the download without any user action.
    env.advance(74);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kUpdateAvailable);
    env.advance(1);
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kDownloading);
    EXPECT_EQ(env.downloads, 1);
    EXPECT_EQ(ui.countdown.back(), 0);
}

TEST_F(UpdaterStates, ReportsErrorsOfManualChecksAndResetsAfterAutomaticOnes) {
    // The handlers below hold references to these two counters, so the observer has to be removed
    // while they still exist.
    int started = 0, stopped = 0;
    QSNotificationCenter::defaultCenter().addObserver(this, OrrowfellSoftwareUpdater::kWillStartNotification, nullptr,
                                                      [&](const QSNotification&) { ++started; });
    QSNotificationCenter::defaultCenter().addObserver(this, OrrowfellSoftwareUpdater::kDidStopNotification, nullptr,
                                                      [&](const QSNotification&) { ++stopped; });
    // With no feed address the manual check fails at once, which is why the error can be read
    // without a deliverFeed().
    defaults.defaults().removeObjectForKey(OrrowfellSoftwareUpdater::kFeedURLKey);
    auto updater = make("2.7");
    updater->performManualCheck();
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kError);
    ASSERT_TRUE(updater->error());
    EXPECT_EQ(updater->error()->code, 1003);
    EXPECT_EQ(updater->error()->localizedDescription(), "This application is not configured for automatic update.");
    EXPECT_EQ(updater->error()->reason, "The URL to use to check for new versions is unknown.");
    EXPECT_EQ(ui.calls.back(), "error");
    updater->proceed();  // OK
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);

    defaults.defaults().setObject("https://updates.example/feed.xml", OrrowfellSoftwareUpdater::kFeedURLKey);
    // This feed is well-formed XML, but its item has neither a date nor an enclosure, so the read
    // succeeds and the content is refused.
    env.feed = "<rss version=\"2.0\"><channel><item><title>no date</title></item></channel></rss>";
    updater->checkForUpdates();
    env.deliverFeed();
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);  // silent
    EXPECT_FALSE(updater->error());
    EXPECT_EQ(updater->timeIntervalSinceLastAutomaticVersionCheck(), 999999999);  // a failed check does not count
    // The same feed gives error 1002 when the user asked. Only the kind of check decides between
    // silence and a report.
    updater->performManualCheck();
    env.deliverFeed();
    ASSERT_TRUE(updater->error());
    EXPECT_EQ(updater->error()->code, 1002);
    EXPECT_NE(updater->error()->reason.find("The server was contacted"), std::string::npos);
    // All three checks announce a start, including the first, which failed before reading any
    // feed. For stops the test fixes only a lower bound.
    EXPECT_EQ(started, 3);
    EXPECT_GE(stopped, 3);
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(UpdaterStates, SkippingAVersionRemembersItAndResets) {
    auto updater = make("2.7");
    updater->performManualCheck();
    env.deliverFeed();
    ASSERT_EQ(updater->state(), OrrowfellSoftwareUpdater::kUpdateAvailable);
    // While an update is on offer, the auxiliary action means skipping that version.
    updater->performAuxiliaryAction();
    EXPECT_EQ(updater->state(), OrrowfellSoftwareUpdater::kReady);
    auto skipped = defaults.defaults().arrayForKey(OrrowfellSoftwareUpdater::kSkippedVersionsKey);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, PlistArray{PlistValue("2.8")});
    auto found = defaults.defaults().dictionaryForKey(OrrowfellSoftwareUpdater::kLastVersionsFoundKey);
    ASSERT_TRUE(found);
    // The last version found is stored under the feed's address, and skipping the version does not
    // erase it.
    EXPECT_EQ(found->at("https://updates.example/feed.xml"), PlistValue("2.8"));
}

TEST(OrrowfellSoftwareUpdaterNames, KeepsOnlyTheBaseNameOfASuggestedFile) {
    // Whatever a server or link suggests, only a bare file name may remain: directories with
    // either kind of slash, a query and an extra .txt ending all go. A text that leaves no usable
    // name, such as ".." or "dir/", gives an empty string, which callers have to expect.
    struct Case {
        const char* suggested;
        const char* kept;
    } cases[] = {
        {"Tamo_2.8.tbz.txt", "Tamo_2.8.tbz"},
        {"../../../etc/passwd", "passwd"},
        {"https://h/x/Tamo_2.8.tgz?token=1", "Tamo_2.8.tgz"},
        {"..\\..\\evil.tgz", "evil.tgz"},
        {"..", ""},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OrrowfellSoftwareUpdater::safeDownloadFileName(c.suggested), c.kept) << c.suggested;
}

}  // namespace
