/*
 * Checks how the shared task registry sorts descriptors into lists and moves them as their states
 * change. A stand-alone connection is announced on the default notification centre, descriptors
 * are added under it, and changes are then posted on the connection's own centre. Queries made of
 * a connection identifier and a list key read the result. The last test calls the registry from
 * another thread and counts what reaches the main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "tasks/TATaskConnection.h"
#include "tasks/TATaskMgr.h"

namespace {

// Gives the registry an identity and a notification centre, with no task list behind it, so the
// tests drive the descriptors' states by hand.
class FakeConnection : public TATaskConnection {
public:
    FakeConnection(std::int32_t id, std::string name) : id_(id), name_(std::move(name)) {}
    std::int32_t uniqueId() const override { return id_; }
    std::string name() const override { return name_; }
    QSNotificationCenter& notificationCenter() override { return centre_; }
    std::string hostname() const override { return "example.org"; }
    std::shared_ptr<TABaseTaskList> taskList() const override { return nullptr; }

private:
    std::int32_t id_;
    std::string name_;
    QSNotificationCenter centre_;
};

// Set the new state before calling this: the notification carries the descriptor, not its state.
// The shared pointer is wrapped unchanged because std::any gives a value back only under the exact
// type it was stored with.
void postChanged(FakeConnection& c, const std::shared_ptr<TATaskDescriptor>& d) {
    c.notificationCenter().postNotificationName(TATaskChangedNotification, d.get(),
                                                {{TATaskDescriptorKey, std::any(d)}});
}

// The registry is process-wide; each test files its tasks under a
// connection of its own and reads that connection's lists.
TEST(TATaskMgr, NewestFirstFailuresListedOnceActiveListsShrink) {
    auto& mgr = TATaskMgr::sharedManager();
    FakeConnection c(901, "host-a");
    // The cast to the base pointer matters: std::any would otherwise hold a FakeConnection
    // pointer, and a cast to TATaskConnection pointer would not match it.
    QSNotificationCenter::defaultCenter().postNotificationName(
        TAConnectionCreatedNotification, &c, {{TAConnectionKey, std::any(static_cast<TATaskConnection*>(&c))}});
    auto first = std::make_shared<TATaskDescriptor>();
    auto second = std::make_shared<TATaskDescriptor>();
    first->setState(TATaskState::Running);
    second->setState(TATaskState::Running);
    // The second argument decides whether the task also appears in the file transfer lists, as
    // this one does and the next does not.
    mgr.addTask(first, true, &c);
    mgr.addTask(second, false, &c);
    auto list = [&](const char* key) { return mgr.descriptorArrayForQuery(TATaskMgr::Query{901, key}); };
    using List = TATaskMgr::DescriptorList;
    EXPECT_EQ(list(TAAllTasksKey), (List{second, first}));
    EXPECT_EQ(list(TAActiveVisibleTasksKey), (List{second, first}));
    EXPECT_EQ(list(TAAllFileTransfersKey), (List{first}));
    EXPECT_EQ(list(TAErrorsKey), List{});
    // An unknown key is answered with the list of all tasks, not with an empty one.
    EXPECT_EQ(list("no such list"), (List{second, first}));

    first->setState(TATaskState::Failed);
    postChanged(c, first);
    // Posting the same failure twice must not list it twice.
    postChanged(c, first);
    second->setState(TATaskState::Completed);
    postChanged(c, second);
    EXPECT_EQ(list(TAErrorsKey), (List{first}));
    EXPECT_EQ(list(TAActiveTasksKey), List{});
    EXPECT_EQ(list(TAActiveFileTransfersKey), List{});
    EXPECT_EQ(list(TAAllTasksKey), (List{second, first}));
    // The identifier -1 reads across connections. Failures from elsewhere may be in that list, so
    // only the occurrences of this descriptor are counted.
    auto all = mgr.descriptorArrayForQuery(TATaskMgr::Query{-1, TAErrorsKey});
    EXPECT_EQ(std::count(all.begin(), all.end(), first), 1);
    EXPECT_EQ(mgr.taskDescriptorWithId(static_cast<std::uint32_t>(first->uniqueId())), first);
    // Positions follow the order of the descriptors asked for, and an unknown one is left out: the
    // first task is at 1, the second at 0.
    EXPECT_EQ(mgr.indexesOfDescriptors({first, std::make_shared<TATaskDescriptor>(), second},
                                       TATaskMgr::Query{901, TAAllTasksKey}),
              (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(mgr.numberOfRows(TATaskMgr::Query{901, ""}), 0u);
    // With two tasks the rows are 0 and 1, so row 2 is past the end and gives null.
    EXPECT_EQ(mgr.objectValueForRow(TATaskMgr::Query{901, TAAllTasksKey}, 2), nullptr);
    // The registry outlives this local connection, so it is taken off the connection's centre
    // before that goes away.
    c.notificationCenter().removeObserver(&mgr);
}

// Lists of many tasks: an ended task leaves the active lists from the
// middle, the others keep newest first, the errors keep the order of
// failure, and positions and rows read the lists as shown.
TEST(TATaskMgr, ManyTasksEndingInAnyOrderKeepEachListsOrder) {
    auto& mgr = TATaskMgr::sharedManager();
    FakeConnection c(902, "host-b");
    QSNotificationCenter::defaultCenter().postNotificationName(
        TAConnectionCreatedNotification, &c, {{TAConnectionKey, std::any(static_cast<TATaskConnection*>(&c))}});
    using List = TATaskMgr::DescriptorList;
    List filed;
    for (int i = 0; i < 6; ++i) {
        filed.push_back(std::make_shared<TATaskDescriptor>());
        filed.back()->setState(TATaskState::Running);
        // Tasks 0, 2 and 4 are filed as file transfers.
        mgr.addTask(filed.back(), i % 2 == 0, &c);
    }
    auto list = [&](const char* key) { return mgr.descriptorArrayForQuery(TATaskMgr::Query{902, key}); };
    EXPECT_EQ(list(TAActiveTasksKey), (List{filed[5], filed[4], filed[3], filed[2], filed[1], filed[0]}));
    EXPECT_EQ(list(TAActiveFileTransfersKey), (List{filed[4], filed[2], filed[0]}));
    // The order is mixed on purpose: removals hit the middle, the oldest end and a place near the
    // newest, and the error list must come out as 3, 0, 4 and not sorted by age.
    for (int i : {3, 0, 4}) {
        filed[std::size_t(i)]->setState(TATaskState::Failed);
        postChanged(c, filed[std::size_t(i)]);
    }
    filed[1]->setState(TATaskState::Completed);
    postChanged(c, filed[1]);
    EXPECT_EQ(list(TAActiveTasksKey), (List{filed[5], filed[2]}));
    EXPECT_EQ(list(TAActiveFileTransfersKey), (List{filed[2]}));
    // Ending a task takes it out of the active lists only; the full lists keep it.
    EXPECT_EQ(list(TAAllFileTransfersKey), (List{filed[4], filed[2], filed[0]}));
    EXPECT_EQ(list(TAErrorsKey), (List{filed[3], filed[0], filed[4]}));
    const TATaskMgr::Query errors{902, TAErrorsKey}, all{902, TAAllTasksKey};
    EXPECT_EQ(mgr.numberOfRows(errors), 3u);
    EXPECT_EQ(mgr.objectValueForRow(errors, 0), filed[3]);
    EXPECT_EQ(mgr.objectValueForRow(all, 0), filed[5]);
    EXPECT_EQ(mgr.objectValueForRow(all, 5), filed[0]);
    EXPECT_EQ(mgr.objectValueForRow(all, 6), nullptr);
    // The same two descriptors have different positions in each list. Among the errors 3, 0, 4
    // they are at 1 and 2; in the full list, newest first, task i of six is at 5 - i, which gives
    // 5 and 1.
    EXPECT_EQ(mgr.indexesOfDescriptors({filed[0], filed[4]}, errors), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(mgr.indexesOfDescriptors({filed[0], filed[4]}, all), (std::vector<std::size_t>{5, 1}));
    c.notificationCenter().removeObserver(&mgr);
}

TEST(TATaskMgr, ABurstOfChangesGivesOneMainThreadNotification) {
    QSMainThread::markCurrentThreadAsMain();
    auto& mgr = TATaskMgr::sharedManager();
    // Clears updates left over from earlier tests before the observer is added, so they can't be
    // counted here.
    QSRunLoop::shared().runPending();
    std::atomic<int> posted{0};
    int token;
    QSNotificationCenter::defaultCenter().addObserver(&token, TATaskMgrDidUpdateDescriptorMainThreadNotification,
                                                      nullptr, [&](const QSNotification&) { ++posted; });
    auto d = std::make_shared<TATaskDescriptor>();
    std::thread io([&] {
        for (int i = 0; i < 10; ++i) mgr.taskChanged(d);
    });
    // The run loop runs only after all ten changes have been made. Running it in between could
    // split the burst into several notifications.
    io.join();
    QSRunLoop::shared().runPending();
    EXPECT_EQ(posted.load(), 1);
    // The pending mark is cleared on delivery, so that a later change can schedule a notification
    // again.
    EXPECT_FALSE(mgr.mainThreadUpdateNotificationIsPending());
    // The token and the counter are local while the default centre lives on, so the observer must
    // be removed before they go.
    QSNotificationCenter::defaultCenter().removeObserver(&token);
}

}  // namespace
