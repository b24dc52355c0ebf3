// Walks a set of local paths depth first: each given path, then (for a
// folder) everything below it, a folder before its contents, before the next
// given path. Links are never followed; sidecars travel with their items and
// are not yielded; a complete package yields itself and all its contents, a
// partial-package wrapper yields itself and then only what lies inside its
// "Contents/ContainedPackage" folder. A given path that is missing is still
// yielded, so its user can say so; so is a folder whose name is not valid
// UTF-8, whose contents are not.
//
// The folders are read by the one tree walk of the platform (walkTree) on a
// thread of the enumerator's own, a bounded number of paths ahead of the
// reader, so the sender never waits for a folder to be read between items.
//
// Threads: one thread pulls (hasNextObject, nextObject); the walk thread
// fills the queue. Destroying the enumerator stops and joins the walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TAPathSetEnumerator {
public:
    // Paths the walk may hold ready ahead of the reader.
    static constexpr std::size_t kReadAhead = 512;

    explicit TAPathSetEnumerator(std::vector<std::string> paths);
    ~TAPathSetEnumerator();
    TAPathSetEnumerator(const TAPathSetEnumerator&) = delete;
    TAPathSetEnumerator& operator=(const TAPathSetEnumerator&) = delete;

    // Waits for the walk when it has not reached the next path yet.
    bool hasNextObject();
    std::optional<std::string> nextObject();

    // Equal to one of the given paths or inside one.
    bool inPathSet(std::string_view path) const;
    // A package is being walked (as of the last path returned).
    bool inPackage() const { return !package_.empty(); }
    // The walked package's path plus "Contents/ContainedPackage".
    std::string currentPartialPackageInternalCheckPath() const;

    const std::vector<std::string>& topmostPaths() const { return topmostPaths_; }

private:
    struct Item {
        std::string path;
        std::string package;  // the package being walked when it was met, else empty
    };
    void walk();
    // Walk thread: waits for room; false when the walk is to stop.
    bool push(Item item);

    const std::vector<std::string> topmostPaths_;
    std::string package_;  // reader's thread

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> ready_;  // guarded by lock_
    bool walkDone_ = false;   // guarded by lock_
    std::atomic<bool> stop_{false};
    std::thread walker_;  // last: starts once the rest is made
};
