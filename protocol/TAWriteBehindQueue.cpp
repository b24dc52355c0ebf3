#include "protocol/TAWriteBehindQueue.h"

#include <utility>

#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"

namespace {

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

std::function<void()>& jobHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

std::shared_ptr<TAWriteBehindQueue> TAWriteBehindQueue::shared() {
    static const auto queue = std::make_shared<TAWriteBehindQueue>();
    return queue;
}

void TAWriteBehindQueue::setJobHookForTesting(std::function<void()> hook) {
    std::lock_guard guard(hookLock());
    jobHook() = std::move(hook);
}

TAWriteBehindQueue::TAWriteBehindQueue() {
    thread_ = QSWorkerThread::start("write-behind", [state = state_] { run(*state); }, {});
}

TAWriteBehindQueue::~TAWriteBehindQueue() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (!thread_.joinable()) return;
    // Dropped by the last job's captures, on the queue's own thread: it ends
    // by itself once the jobs left have run.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void TAWriteBehindQueue::enqueue(Job job, std::size_t bytes, bool waitForRoom) {
    std::unique_lock lock(state_->lock);
    // One job larger than the bound still goes when the queue is empty.
    if (waitForRoom)
        state_->changed.wait(lock, [&] {
            return state_->queuedBytes == 0 || state_->queuedBytes + bytes <= kMaxQueuedBytes;
        });
    state_->jobs.emplace_back(std::move(job), bytes);
    state_->queuedBytes += bytes;
    lock.unlock();
    state_->changed.notify_all();
}

std::size_t TAWriteBehindQueue::queuedBytes() const {
    std::lock_guard guard(state_->lock);
    return state_->queuedBytes;
}

void TAWriteBehindQueue::run(State& state) {
    for (;;) {
        std::pair<Job, std::size_t> next;
        {
            std::unique_lock lock(state.lock);
            state.changed.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
            if (state.jobs.empty()) return;  // stopping, and nothing left to write
            next = std::move(state.jobs.front());
            state.jobs.pop_front();
        }
        std::function<void()> hook;
        {
            std::lock_guard guard(hookLock());
            hook = jobHook();
        }
        if (hook) hook();
        // A job records its own failure; one that throws anyway costs only itself.
        (void)QSWorkerThread::runGuarded("write-behind job", next.first, {});
        next.first = nullptr;  // what the job held goes before it counts as done
        {
            std::lock_guard guard(state.lock);
            state.queuedBytes -= next.second;
        }
        state.changed.notify_all();
    }
}
