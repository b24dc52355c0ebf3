/*
 * Implements what tree transfers share: queueing, progress, failed paths and a check of the
 * result. enqueue() either hands the task to the list's queue or calls dequeued() itself, where a
 * subclass moves the data. Progress is fed by setTotalTransferSize() and incrementBytesReceived()
 * and read back under percentLock_, as other threads may ask for it meanwhile. Failed paths have a
 * separate lock and are copied out before any text is built from them. The self-check runs an
 * external script and blocks its caller until that exits.
 */
#include "tasks/TAFileTransferTask.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <limits>

#include "foundation/QSFileManager.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "tasks/TAShellServices.h"
#include "tasks/TATaskList.h"
#include "tasks/TATaskMgr.h"

extern char** environ;

TAFileTransferTask::TAFileTransferTask() = default;

TAFileTransferTask::~TAFileTransferTask() = default;

void TAFileTransferTask::start() {
    if (const auto host = this->host(); host->hasUserInterface()) {
        auto& window = host->tasksWindow();
        if (!window.isWindowVisible()) window.showWindow();
    }
    TATask::start();
}

// Raises unless overridden: a subclass that is enqueued must supply its own version, and without a
// queue enqueue() calls it directly.
void TAFileTransferTask::dequeued() { TA_RAISE("Dequeued is an abstract method"); }

// ---- Queue ----

void TAFileTransferTask::enqueue() {
    auto self = std::static_pointer_cast<TAFileTransferTask>(shared_from_this());
    // Two things must hold for queueing: the list is a TATaskList and its host queues transfers.
    // Otherwise the state is set to Dequeued before dequeued() runs, so code in there already sees
    // isDequeued() as true.
    if (auto list = std::dynamic_pointer_cast<TATaskList>(baseTaskList()); list && list->host().queuesTransfers()) {
        list->enqueueFileTransfer(self);
        return;
    }
    // No transfer queue here: the transfer moves data at once.
    setQueueState(QueueState::Dequeued);
    dequeued();
}

void TAFileTransferTask::moveUsingTransferOrder(const std::vector<std::shared_ptr<TATask>>& order) {
    // A list that is not a TATaskList has no transfer order to change, so the request is quietly
    // ignored; dequeueNow() does the same.
    if (auto list = std::dynamic_pointer_cast<TATaskList>(baseTaskList()))
        list->moveFileTransfer(std::static_pointer_cast<TAFileTransferTask>(shared_from_this()), order);
}

void TAFileTransferTask::dequeueNow() {
    if (auto list = std::dynamic_pointer_cast<TATaskList>(baseTaskList()))
        list->dequeueNow(std::static_pointer_cast<TAFileTransferTask>(shared_from_this()));
}

TAFileTransferTask::QueueState TAFileTransferTask::queueState() const { return queueState_.load(); }

void TAFileTransferTask::setQueueState(QueueState state) {
    // exchange() hands back the old state in one atomic step, so setting Queued twice posts one
    // notification, even when two threads do it at once.
    if (queueState_.exchange(state) != state) postTaskChangedNotification();
}

bool TAFileTransferTask::wasQueued() const { return wasQueued_.load(); }

void TAFileTransferTask::setWasQueued(bool wasQueued) {
    wasQueued_.store(wasQueued);
    if (wasQueued) setOriginatingWindow(nullptr);
}

// ---- Progress ----

void TAFileTransferTask::setTotalTransferSize(std::uint64_t size) {
    {
        // The lock ends with this block, before the notification goes out. percentLock_ is not
        // recursive, so an observer calling percentComplete() on this thread would deadlock if it
        // were still held.
        std::lock_guard l(percentLock_);
        totalSize_ = static_cast<double>(size);
    }
    setIndeterminate(false);
    if (!host()->hasUserInterface()) return;
    log("Total transfer size will be %@.", QSFileManager::humanReadableSize(size));
    if (auto centre = notificationCenter())
        centre->postNotificationName(TATaskChangedNotification, this, {{TATaskDescriptorKey, std::any(descriptor())}});
}

void TAFileTransferTask::incrementBytesReceived(std::uint32_t count) {
    // Asked of the host once: finding it (through the list) cost more than
    // the count, on the thread reading the stream, once a chunk.
    int measures = measuresTransfers_.load(std::memory_order_relaxed);
    // Relaxed order is enough because no other data depends on this flag; threads that both find
    // -1 merely ask the host twice. A stored 0 returns before the lock is taken.
    if (measures < 0) {
        measures = host()->measuresTransfers() ? 1 : 0;
        measuresTransfers_.store(measures, std::memory_order_relaxed);
    }
    if (measures == 0) return;
    // One lock covers both updates, so a reader never finds the byte count ahead of the meter.
    std::lock_guard l(percentLock_);
    bytesReceived_ += count;
    throughputCalculator_.bytesWereTransferred(count);
}

double TAFileTransferTask::bytesReceived() const {
    std::lock_guard l(percentLock_);
    return bytesReceived_;
}

double TAFileTransferTask::totalSize() const {
    std::lock_guard l(percentLock_);
    return totalSize_;
}

void TAFileTransferTask::setBytesAlreadyThere(std::uint64_t bytes) {
    std::lock_guard l(percentLock_);
    bytesAlreadyThere_ = static_cast<double>(bytes);
}

double TAFileTransferTask::bytesAlreadyThere() const {
    std::lock_guard l(percentLock_);
    return bytesAlreadyThere_;
}

// Of the whole items: what was already there counts as done.
double TAFileTransferTask::percentComplete() const {
    std::lock_guard l(percentLock_);
    // With 300 bytes already there, 700 to move and 200 received, this is (300 + 200) / (300 +
    // 700) * 100 = 50. A total of 0 means the size is not known yet, or nothing is to be moved,
    // and answers 0.
    return totalSize_ == 0 ? 0 : (bytesAlreadyThere_ + bytesReceived_) / (bytesAlreadyThere_ + totalSize_) * 100.0;
}

std::int32_t TAFileTransferTask::throughput() {
    if (!host()->measuresTransfers()) {
        VLOG_DEBUG("Note to engineering: -throughput should not be called in tool context");
        return -1;
    }
    std::lock_guard l(percentLock_);
    return throughputCalculator_.throughput();
}

double TAFileTransferTask::timeRemaining() {
    if (!host()->measuresTransfers()) {
        VLOG_DEBUG("Note to engineering: -timeRemaining should not be called in tool context");
        return -1.0;
    }
    std::lock_guard l(percentLock_);
    const auto rate = throughputCalculator_.throughput();
    // 0 stands for "no estimate" here, and the test on the rate also prevents a division by zero.
    // Bytes already there are left out, since totalSize_ counts just the rest: 1000 in total, 400
    // received and a rate of 200 give 3.
    if (totalSize_ == 0 || bytesReceived_ == 0 || rate == 0) return 0;
    return (totalSize_ - bytesReceived_) / rate;
}

void TAFileTransferTask::setThroughputClock(TATaskClock::Source clock) {
    std::lock_guard l(percentLock_);
    // Replaces the whole meter, so its measurements start afresh while bytesReceived_ keeps its
    // count.
    throughputCalculator_ = TAThroughputCalculator(std::move(clock));
}

// ---- Failed paths ----

std::vector<std::string> TAFileTransferTask::failedPaths() const {
    std::lock_guard l(failedPathsLock_);
    return failedPaths_;
}

void TAFileTransferTask::addFailedPath(const std::string& path) {
    std::lock_guard l(failedPathsLock_);
    failedPaths_.push_back(path);
}

void TAFileTransferTask::logFailedPaths() {
    // Works on a copy, so failedPathsLock_ is not held while the text is built and logged, and
    // other threads can go on adding paths.
    const auto paths = failedPaths();
    if (paths.empty()) return;
    std::string text = qsFormat(
        "\n\nThe task did not completely succeed, because the following %@ could not be %@. This can happen due to "
        "insufficient access permissions, and can also occur when another running application locks a file while "
        "it is being modified.\n",
        paths.size() == 1 ? "item" : "items", pastVerbString());
    for (const auto& p : paths) text += qsFormat("\n%@", p);
    text += "\n\n";
    appendToTaskLog(text);
}

std::optional<std::string> TAFileTransferTask::failedPathsExitMessage() const {
    const auto paths = failedPaths();
    if (paths.empty()) return std::nullopt;
    // The name without its directories: "/a/b.txt" with the verb "downloaded" gives "b.txt was not
    // downloaded."
    if (paths.size() == 1) return qsFormat("%@ was not %@.", lastPathComponent(paths.front()), pastVerbString());
    return qsFormat("Some files were not %@.  See the task info for details.", pastVerbString());
}

// ---- Window ----

std::shared_ptr<TAWindow> TAFileTransferTask::originatingWindow() const { return TATask::originatingWindow(); }

void TAFileTransferTask::setOriginatingWindow(const std::shared_ptr<TAWindow>& window) {
    TATask::setOriginatingWindow(window);
    // Clearing the window needs no observer. For a real window, one is added so that the task lets
    // go of it when it closes.
    if (!window) return;
    const void* observer = static_cast<const TATask*>(this);
    QSNotificationCenter::defaultCenter().addObserver(observer, TAWindowWillCloseNotification, window.get(),
                                                      [this](const QSNotification&) { TATask::setOriginatingWindow(nullptr); });
}

// ---- Developer self-check ----

bool TAFileTransferTask::shouldDebugVerify() const {
    if (!host()->hasUserInterface()) return false;
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // Never on a user's machine by chance: a developer turns it on.
    if (!defaults.boolForKey(kEnableDebugVerificationKey)) return false;
    if (defaults.boolForKey(kSuppressDebugVerificationKey)) return false;
    auto connection = this->connection();
    if (!connection) return false;
    const auto host = connection->hostname();
    // The host name is compared as text, so another name or address of this same machine does not
    // pass.
    return host == "localhost" || host == "127.0.0.1";
}

std::int32_t TAFileTransferTask::debugVerify() {
    if (!shouldDebugVerify()) return 0;
    descriptor()->setProperty(true, TAIsDoingDebugVerificationKey);
    setDetails("Doing debug verification");
    const auto paths = debugTransferredPaths();
    const auto destination = debugDestinationPath();
    if (!paths || !destination) {
        VLOG_DEBUG("SKIPPING DEBUG VERIFICATION TESTS; NECESSARY PATHS WERE NOT SUPPLIED BY CALLER.");
        return 0;
    }
    // Can be -1 as well as an exit status, namely when no script is set or it could not be
    // started.
    const auto status = TADebugTransferVerifier::verifyPaths(*paths, *destination);
    descriptor()->setProperty(false, TAIsDoingDebugVerificationKey);
    return status;
}

namespace {

std::mutex& scriptLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference to the shared string, so hold scriptLock() for as long as it is used;
// verifyPaths() copies it and releases the lock before the script runs.
std::string& scriptPath() {
    static std::string path;  // guarded by scriptLock()
    return path;
}

}  // namespace

std::int32_t TADebugTransferVerifier::verifyPaths(const std::vector<std::string>& paths,
                                                  const std::string& destination) {
    std::string script;
    {
        std::lock_guard l(scriptLock());
        script = scriptPath();
    }
    if (script.empty()) return -1;
    // An argument vector, never a shell: paths are passed as they are.
    std::vector<std::string> args{script};
    // The script gets the items first and the destination last: two paths make four arguments
    // counting the script itself, and argv then has five entries with its closing null.
    args.insert(args.end(), paths.begin(), paths.end());
    args.push_back(destination);
    std::vector<char*> argv;
    // These pointers refer to the strings inside args, so args must stay unchanged and alive until
    // the spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn reports failure through its return value, and it takes the path as given,
    // without searching PATH.
    if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the script still runs, so the wait is repeated; it
    // also reaps the child, which would otherwise remain a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; a script killed by a signal has no exit status and gives -1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    VLOG_DEBUG("transferdiff returned %d", code);
    return code;
}
