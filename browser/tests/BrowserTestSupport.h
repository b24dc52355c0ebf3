// A real connection talking to the real agent on a pipe, with the
// browser's caches made by the connection as the application makes them,
// and helpers that wait while Qt's event loop runs (the listings deliver
// their notifications through it).
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesCache.h"
#include "browser/TAIconCache.h"
#include "foundation/QSNotificationCenter.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"
#include "shell/TAApplicationServices.h"
#include "testing/AgentHarness.h"

class TAFilesViewController;
class TAFilesWindowController;

namespace browsertest {

// Runs the event loop until `done` holds; false when the time ran out.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

class AgentConnection {
public:
    AgentConnection();
    ~AgentConnection();

    TAConnection& connection() { return *connection_; }
    const std::shared_ptr<TAConnection>& shared() const { return connection_; }
    tamo::testing::AgentHarness& agent() { return *agent_; }
    const tamo::testing::TempDir& tree() { return agent_->testTree(); }
    TAFilesCache& cache();
    TAIconCache& icons();
    // Sends a request and waits (running the event loop) for its end.
    std::shared_ptr<tamo::testing::AgentRequest> ask(const std::shared_ptr<TAMessage>& request);
    // The cached listing of the path, refreshed to its end.
    std::shared_ptr<TADirectoryListing> refreshed(const std::string& path);
    // Waits for the refresh of a listing whose refresh has begun.
    bool waitForRefresh(TADirectoryListing& listing);

private:
    std::shared_ptr<TAConnection> connection_;
    std::unique_ptr<tamo::testing::AgentHarness> agent_;
};

// What a files window test stands on: the application's services with the
// browser's, a connection named "Test Mac" to the shortcut's host, and the
// agent behind it on a pipe. startWith() waits until the connection is
// live; TearDown() closes the windows still open and ends the connection.
class ApplicationWithAgentTest : public ::testing::Test {
protected:
    void startWith(const std::shared_ptr<TAShortcut>& shortcut);
    // startWith() a shortcut to "mac.example" as "me" (with the password,
    // when given), the files view's warning limits named set to 0 (off).
    void startAsMe(std::initializer_list<const char*> limitsOff, const std::optional<std::string>& password = {});
    void TearDown() override;

    // The connection's files window at `index`, in the window manager's order.
    std::shared_ptr<TAFilesWindowController> filesWindow(std::size_t index = 0) const;
    // Waits until the view shows its whole folder.
    static bool loaded(TAFilesViewController& view);
    // The test tree's item on the agent's disk.
    std::string remote(const std::string& relative) const;
    // Whether the path is there (a link itself, not what it points to).
    static bool exists(const std::string& path);

    std::unique_ptr<TAApplicationServices> services_;
    std::shared_ptr<TAConnection> connection_;
    std::unique_ptr<tamo::testing::AgentHarness> agent_;
};

// The listing notifications of one listing (or of any, with none), by name,
// in the order they were delivered, each with whether it ran on the main thread.
class ListingEvents {
public:
    ListingEvents(TAConnection& connection, const void* listing);
    ~ListingEvents();
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;
    bool allOnMainThread() const;

private:
    QSNotificationCenter& centre_;
    mutable std::mutex lock_;
    std::vector<std::string> names_;  // guarded by lock_
    bool allOnMain_ = true;           // guarded by lock_
};

// The names of the items, in the order given.
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<TAFileItem>>& items);
// The listing's shown items in the column's order, as the files view orders its rows.
std::vector<std::shared_ptr<TAFileItem>> sortedItems(const TADirectoryListing& listing, const std::string& column,
                                                     bool ascending);

}  // namespace browsertest
