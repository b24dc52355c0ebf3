#include "tasks/TAPathSetEnumerator.h"

#include "foundation/QSUTF8.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/ItemRules.h"
#include "platform/files/TreeWalk.h"
#include "protocol/TAServerFileManager.h"

namespace tf = tamo::files;

TAPathSetEnumerator::TAPathSetEnumerator(std::vector<std::string> paths)
    : topmostPaths_(std::move(paths)), walker_(QSWorkerThread::start("path walk", [this] { walk(); }, {})) {}

TAPathSetEnumerator::~TAPathSetEnumerator() {
    stop_ = true;
    {
        std::lock_guard l(lock_);
        changed_.notify_all();
    }
    walker_.join();
}

bool TAPathSetEnumerator::push(Item item) {
    std::unique_lock l(lock_);
    changed_.wait(l, [&] { return stop_ || ready_.size() < kReadAhead; });
    if (stop_) return false;
    ready_.push_back(std::move(item));
    // Only a reader that found nothing waits.
    if (ready_.size() == 1) changed_.notify_all();
    return true;
}

void TAPathSetEnumerator::walk() {
    try {
        for (const auto& top : topmostPaths_) {
            if (stop_) break;
            // The package being walked, and whether it is a partial-package
            // wrapper, whose own contents other than the real package are
            // not sent.
            std::string package;
            std::string containedPackage;
            bool sawRoot = false;
            tf::WalkOptions options;
            options.skipUnreadableFolders = true;
            options.cancelled = &stop_;
            const auto visit = [&](const tf::WalkEntry& entry) {
                std::string path = entry.depth == 0 ? std::string(entry.name) : entry.path();
                sawRoot = true;
                if (!package.empty() && !TAServerFileManager::pathIsContainedByDir(path, package)) {
                    package.clear();
                    containedPackage.clear();
                }
                if (!containedPackage.empty() && !TAServerFileManager::pathIsContainedByDir(path, containedPackage)) {
                    // Only the folders that lead to the real package are entered.
                    const bool leadsThere = TAServerFileManager::pathIsContainedByOrEqualToPath(containedPackage, path);
                    return leadsThere ? tf::WalkAction::proceed : tf::WalkAction::skipChildren;
                }
                if (package.empty() && entry.isDirectory() && tf::isPackage(path)) {
                    package = path;
                    if (TAServerFileManager::packageIsPartialPackage(path))
                        containedPackage = path + "/" + std::string(TAServerFileManager::kContainedPackageFolder);
                }
                // A folder whose name no record can carry is yielded (its user
                // names it as not sent) but not entered: every path inside it
                // holds the same name.
                const bool enter =
                    !entry.isDirectory() || isValidUTF8(entry.depth == 0 ? lastPathComponent(path) : entry.name);
                if (!push(Item{std::move(path), package})) return tf::WalkAction::stop;
                return enter ? tf::WalkAction::proceed : tf::WalkAction::skipChildren;
            };
            (void)tf::walkTree(top, visit, options);
            // A given path that cannot be looked at is yielded all the same.
            if (!sawRoot && !stop_ && !push(Item{top, {}})) break;
        }
    } catch (const std::exception& e) {
        VLOG_DEBUG("Walk of the requested items stopped: %@", e.what());
    }
    std::lock_guard l(lock_);
    walkDone_ = true;
    changed_.notify_all();
}

bool TAPathSetEnumerator::hasNextObject() {
    std::unique_lock l(lock_);
    changed_.wait(l, [&] { return !ready_.empty() || walkDone_; });
    return !ready_.empty();
}

std::optional<std::string> TAPathSetEnumerator::nextObject() {
    std::unique_lock l(lock_);
    changed_.wait(l, [&] { return !ready_.empty() || walkDone_; });
    if (ready_.empty()) return std::nullopt;
    Item item = std::move(ready_.front());
    ready_.pop_front();
    // Only a walk that found no room waits.
    if (ready_.size() == kReadAhead - 1) changed_.notify_all();
    l.unlock();
    package_ = std::move(item.package);
    return std::move(item.path);
}

bool TAPathSetEnumerator::inPathSet(std::string_view path) const {
    for (const auto& top : topmostPaths_)
        if (TAServerFileManager::pathIsContainedByOrEqualToPath(path, top)) return true;
    return false;
}

std::string TAPathSetEnumerator::currentPartialPackageInternalCheckPath() const {
    if (package_.empty()) return {};
    return package_ + "/" + std::string(TAServerFileManager::kContainedPackageFolder);
}
