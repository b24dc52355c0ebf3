/*
 * Sets a live connection up against a real agent, gives tests ways to wait on it and takes it down
 * again. AgentConnection installs its own connection services before it makes the connection,
 * while the fixture's come from TAApplicationServices; both hand the connection's client task list
 * to the agent and wait for its hello. The waits go through waitFor(), which turns Qt's event loop
 * on the calling thread, since notifications and state changes arrive through that loop. Both
 * take-downs end the agent first and mark the connection Disconnected after it. ListingEvents
 * records a listing's notifications under its own lock.
 */
#include "browser/tests/BrowserTestSupport.h"

#include "browser/TAListingOrder.h"

#include <filesystem>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "browser/TABrowserConnectionServices.h"
#include "browser/TABrowserTranslations.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/TASpotlightVirtualDirectoryListing.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "session/TAConnectionServices.h"
#include "tasks/TATaskList.h"
#include "windows/TAWindowManager.h"

namespace browsertest {

namespace {

// The connection's makers as the application installs them: the browser's
// caches, and no windows or transfers.
class BrowserServices : public TAConnectionServices {
public:
    std::shared_ptr<TAFilesCacheBase> makeFilesCache(TAConnection& connection) override {
        // shared_from_this() needs a connection that a shared_ptr already owns, so the cache
        // cannot be asked for from within the connection's constructor.
        return TAFilesCache::cacheWithConnection(connection.shared_from_this());
    }
    std::shared_ptr<TAIconCacheBase> makeIconCache() override { return TAIconCache::make(); }
    std::string preferredDownloadPath() override { return "/tmp"; }
};

// The browser's catalogue, installed as the program installs it at start
// (the tests' main has set up the application and the kit by then).
class BrowserCatalogue : public ::testing::Environment {
public:
    void SetUp() override { TAInstallBrowserTranslations(); }
};
// Registered during static initialisation, but googletest runs SetUp() from RUN_ALL_TESTS(), when
// main has its QApplication. googletest owns and deletes the environment; the pointer exists to
// give the registration a place to run.
[[maybe_unused]] const auto* const kBrowserCatalogue = ::testing::AddGlobalTestEnvironment(new BrowserCatalogue);

}  // namespace

// The condition is tested before the clock, and once more when time has run out, so a condition
// that came true in the last turn still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return done();
        // Handles what is pending for up to 10 ms and returns at once when there is nothing, so
        // the loop polls. The limit keeps a steady stream of events from putting off the next look
        // at the condition.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

AgentConnection::AgentConnection() {
    TAIconCache::installThemeIconSource();
    TAConnectionServices::install(std::make_shared<BrowserServices>());
    connection_ = TAConnection::make();
    tamo::testing::AgentHarness::Options options;
    // The harness works on the connection's own task list; with another list the hello would not
    // reach this connection and the wait below would time out.
    options.taskList = connection_->clientTaskList();
    agent_ = std::make_unique<tamo::testing::AgentHarness>(options);
    // The agent's hello makes the connection live, as over SSH.
    if (!waitFor([&] { return connection_->isConnected(); }))
        throw std::runtime_error("the agent's hello never made the connection live: " + agent_->agentLog());
    // One more turn delivers what going live has posted, so that a test does not begin with those
    // notifications still queued.
    QCoreApplication::processEvents();
}

AgentConnection::~AgentConnection() {
    // The agent goes first, so nothing more arrives from it while the connection is being ended.
    agent_.reset();
    // The end of a connection as the application sees it: its clients let go of it.
    connection_->setState(TAConnectionState::Disconnected);
    // The cache drops its connection in answer to the state change, which needs the event loop.
    // The result is not looked at: after ten seconds the destructor carries on.
    waitFor([&] { return !TAFilesCache::cacheOf(*connection_)->connection(); }, std::chrono::seconds(10));
    QCoreApplication::processEvents();
    // Uninstalled last, after the clients have had their turns to let go, since those may still
    // use the services.
    TAConnectionServices::install(nullptr);
}

void ApplicationWithAgentTest::startWith(const std::shared_ptr<TAShortcut>& shortcut) {
    TAApplicationServices::Parts parts;
    parts.connectionServices = std::make_shared<TABrowserConnectionServices>();
    services_ = std::make_unique<TAApplicationServices>(std::move(parts));
    connection_ = TAConnection::make();
    // Host, user and name are in place before the agent starts, so whatever reacts to the
    // connection going live finds them.
    connection_->setShortcut(shortcut);
    connection_->setName("Test Mac");
    tamo::testing::AgentHarness::Options options;
    options.taskList = connection_->clientTaskList();
    agent_ = std::make_unique<tamo::testing::AgentHarness>(options);
    // ASSERT_TRUE leaves just this function. A test that must not go on after a failed start has
    // to check HasFatalFailure() itself.
    ASSERT_TRUE(waitFor([&] { return connection_->isConnected(); })) << agent_->agentLog();
}

void ApplicationWithAgentTest::startAsMe(std::initializer_list<const char*> limitsOff,
                                         const std::optional<std::string>& password) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // These values go into the process-wide defaults, and TearDown() does not put the former ones
    // back.
    for (const char* key : limitsOff) defaults.setObject(PlistValue(std::int64_t(0)), key);
    auto shortcut = TAShortcut::shortcut();
    shortcut->setHostname("mac.example");
    shortcut->setUsername("me");
    if (password) shortcut->setPassword(*password);
    startWith(shortcut);
}

std::shared_ptr<TAFilesWindowController> ApplicationWithAgentTest::filesWindow(std::size_t index) const {
    // An index past the end gives null, and so does a controller of another type, so callers can
    // use this while they wait for a window to open.
    auto all = services_->windowManager().windowControllersOfClassNamed(TAFilesWindowController::kClassName, connection_);
    return index < all.size() ? std::dynamic_pointer_cast<TAFilesWindowController>(all[index]) : nullptr;
}

bool ApplicationWithAgentTest::loaded(TAFilesViewController& view) {
    // The listing is fetched anew on each turn, so a change of folder is followed. hasRefreshed()
    // matters for an empty folder, where 0 rows equal 0 items before anything was read; the row
    // count matters because the model may lag, say 2 rows for 3 items.
    return waitFor([&] {
        const auto& listing = view.listing();
        return listing && listing->hasRefreshed() && !listing->isRefreshing() && view.model() &&
               std::size_t(view.model()->rowCount()) == listing->count();
    });
}

std::string ApplicationWithAgentTest::remote(const std::string& relative) const { return agent_->testTree() / relative; }

bool ApplicationWithAgentTest::exists(const std::string& path) {
    // symlink_status() does not follow the link, so a link whose target is gone still counts as
    // present.
    return std::filesystem::exists(std::filesystem::symlink_status(path));
}

void ApplicationWithAgentTest::TearDown() {
    // The services go while the agent and connection still live, so the windows close against a
    // working connection.
    services_.reset();  // closes the windows still open
    agent_.reset();
    // A test that never called startWith() has no connection; the two resets above do nothing on
    // empty pointers.
    if (!connection_) return;
    connection_->setState(TAConnectionState::Disconnected);
    QCoreApplication::processEvents();
    connection_.reset();
}

TAFilesCache& AgentConnection::cache() { return *TAFilesCache::cacheOf(*connection_); }
TAIconCache& AgentConnection::icons() { return *TAIconCache::cacheOf(*connection_); }

std::shared_ptr<tamo::testing::AgentRequest> AgentConnection::ask(const std::shared_ptr<TAMessage>& request) {
    auto sent = agent_->send(request);
    // Asks with a zero wait and lets waitFor() turn the event loop between the looks; one blocking
    // wait would stop that loop. After a timeout the request comes back unfinished, so the caller
    // checks its outcome.
    waitFor([&] { return sent->waitUntilDone(std::chrono::milliseconds(0)); });
    return sent;
}

bool AgentConnection::waitForRefresh(TADirectoryListing& listing) {
    // The end of the refresh, then its did-refresh, which the event loop delivers.
    bool done = false;
    auto& centre = connection_->notificationCenter();
    // Observing after refresh() was called is early enough, because the did-refresh comes through
    // the event loop, which has not turned since. The address of the local flag serves as the
    // observer's key, so the observer has to go before this function returns.
    centre.addObserver(&done, TADirectoryListingDidRefreshNotification, &listing,
                       [&](const QSNotification&) { done = true; });
    const bool ok = waitFor([&] { return done && !listing.isRefreshing(); });
    centre.removeObserver(&done);
    return ok;
}

std::shared_ptr<TADirectoryListing> AgentConnection::refreshed(const std::string& path) {
    auto listing = cache().listingForPath(path);
    listing->refresh();
    if (!waitForRefresh(*listing)) throw std::runtime_error("the refresh of " + path + " did not end");
    return listing;
}

ListingEvents::ListingEvents(TAConnection& connection, const void* listing) : centre_(connection.notificationCenter()) {
    for (const char* name : {TADirectoryListingWillRefreshNotification, TADirectoryListingWillUpdateNotification,
                             TADirectoryListingDidUpdateNotification, TADirectoryListingDidRefreshNotification,
                             TADirectoryListingSpotlightSearchDidEndNotification})
        centre_.addObserver(this, name, listing, [this](const QSNotification& n) {
            std::lock_guard l(lock_);
            names_.push_back(n.name);
            // Once one notification has come on another thread this stays false.
            allOnMain_ = allOnMain_ && QSMainThread::isMainThread();
        });
}

ListingEvents::~ListingEvents() { centre_.removeObserver(this); }

std::vector<std::string> ListingEvents::names() const {
    std::lock_guard l(lock_);
    return names_;
}

std::size_t ListingEvents::count(const std::string& name) const {
    std::lock_guard l(lock_);
    return std::size_t(std::count(names_.begin(), names_.end(), name));
}

// Also true when nothing was delivered, so a test should check names() or count() beside it.
bool ListingEvents::allOnMainThread() const {
    std::lock_guard l(lock_);
    return allOnMain_;
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<TAFileItem>>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->fileName());
    return out;
}

std::vector<std::shared_ptr<TAFileItem>> sortedItems(const TADirectoryListing& listing, const std::string& column,
                                                     bool ascending) {
    std::uint64_t changes = 0;
    const auto items = listing.shownItemsFrom(0, changes);
    // The order compares the items' fields, so the sort runs inside readingItems(); the list of
    // pointers was taken before.
    return listing.readingItems([&] { return TAListingOrder(column).sorted(items, ascending); });
}

}  // namespace browsertest
