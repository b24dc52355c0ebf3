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
    thread_ = QSWorkerThread::start("write-behind", [this] { run(); }, {});
}

TAWriteBehindQueue::~TAWriteBehindQueue() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TAWriteBehindQueue::enqueue(Job job, std::size_t bytes) {
    std::unique_lock lock(lock_);
    // One job larger than the bound still goes when the queue is empty.
    changed_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + bytes <= kMaxQueuedBytes; });
    jobs_.emplace_back(std::move(job), bytes);
    queuedBytes_ += bytes;
    lock.unlock();
    changed_.notify_all();
}

std::size_t TAWriteBehindQueue::queuedBytes() const {
    std::lock_guard guard(lock_);
    return queuedBytes_;
}

void TAWriteBehindQueue::run() {
    for (;;) {
        std::pair<Job, std::size_t> next;
        {
            std::unique_lock lock(lock_);
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and nothing left to write
            next = std::move(jobs_.front());
            jobs_.pop_front();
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
            std::lock_guard guard(lock_);
            queuedBytes_ -= next.second;
        }
        changed_.notify_all();
    }
}
