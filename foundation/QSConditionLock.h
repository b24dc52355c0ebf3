// A lock with an integer condition: a thread can wait until the condition
// has a given value and take the lock, and leave it with a new value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class QSConditionLock {
public:
    explicit QSConditionLock(int condition = 0) : condition_(condition) {}
    QSConditionLock(const QSConditionLock&) = delete;
    QSConditionLock& operator=(const QSConditionLock&) = delete;

    void lock() {
        std::unique_lock l(mutex_);
        changed_.wait(l, [&] { return !held_; });
        held_ = true;
    }
    bool tryLock() {
        std::lock_guard l(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    void lockWhenCondition(int condition) {
        std::unique_lock l(mutex_);
        changed_.wait(l, [&] { return !held_ && condition_ == condition; });
        held_ = true;
    }
    // False when the deadline passes first.
    template <typename Rep, typename Period>
    bool lockWhenCondition(int condition, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock l(mutex_);
        if (!changed_.wait_for(l, timeout, [&] { return !held_ && condition_ == condition; })) return false;
        held_ = true;
        return true;
    }
    bool tryLockWhenCondition(int condition) {
        std::lock_guard l(mutex_);
        if (held_ || condition_ != condition) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard l(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void unlockWithCondition(int condition) {
        {
            std::lock_guard l(mutex_);
            held_ = false;
            condition_ = condition;
        }
        changed_.notify_all();
    }
    int condition() const {
        std::lock_guard l(mutex_);
        return condition_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int condition_;      // guarded by mutex_
    bool held_ = false;  // guarded by mutex_
};
