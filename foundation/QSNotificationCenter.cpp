/*
 * Delivers notifications to handlers registered for a name and a sender, where an empty name or a
 * null sender stands for any. Each registration is reachable three ways: by name and sender for
 * posting, by observer for bulk removal, and by token for single removal. All three are changed
 * together under one lock. Posting copies the matching registrations under that lock and then
 * calls them one by one in the posting thread.
 */
#include "foundation/QSNotificationCenter.h"

#include <algorithm>

QSNotificationCenter& QSNotificationCenter::defaultCenter() {
    static QSNotificationCenter* centre = new QSNotificationCenter();
    return *centre;
}

QSNotificationCenter::Token QSNotificationCenter::addObserver(const void* observer, std::string name,
                                                              const void* object, Handler handler) {
    std::lock_guard lock(lock_);
    const Token token = nextToken_++;
    auto reg = std::make_shared<Registration>(Registration{token, observer, std::move(name), object, std::move(handler)});
    // Tokens only grow, so each insertion goes at the end of its bucket.
    auto& byName = byName_[reg->name][object];
    byName.emplace_hint(byName.end(), token, reg);
    auto& byObserver = byObserver_[observer];
    byObserver.emplace_hint(byObserver.end(), token, reg);
    byToken_.emplace(token, reg);
    return token;
}

// Call with lock_ held and with a pointer that is not an element of the maps, since the erasures
// here would destroy it midway. Emptied buckets are erased too, so names and senders no longer
// observed leave nothing behind.
void QSNotificationCenter::unlink(const std::shared_ptr<Registration>& r) {
    // Tells a post that has already copied this registration to skip it.
    r->removed = true;
    if (auto names = byName_.find(r->name); names != byName_.end()) {
        if (auto senders = names->second.find(r->object); senders != names->second.end()) {
            senders->second.erase(r->token);
            if (senders->second.empty()) names->second.erase(senders);
        }
        if (names->second.empty()) byName_.erase(names);
    }
    if (auto owned = byObserver_.find(r->observer); owned != byObserver_.end()) {
        owned->second.erase(r->token);
        if (owned->second.empty()) byObserver_.erase(owned);
    }
    byToken_.erase(r->token);
}

void QSNotificationCenter::removeObserver(const void* observer) { removeObserver(observer, {}, nullptr); }

// An empty name or null object matches everything. A given name matches only registrations made
// under that name, not those listening to any name.
void QSNotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
    std::lock_guard lock(lock_);
    auto owned = byObserver_.find(observer);
    if (owned == byObserver_.end()) return;
    // Collected first because unlink erases from the map this loop walks.
    std::vector<std::shared_ptr<Registration>> matches;
    for (const auto& [token, r] : owned->second)
        if ((name.empty() || r->name == name) && (object == nullptr || r->object == object)) matches.push_back(r);
    for (const auto& r : matches) unlink(r);
}

void QSNotificationCenter::removeObserverToken(Token token) {
    std::lock_guard lock(lock_);
    auto it = byToken_.find(token);
    if (it == byToken_.end()) return;
    // Holds the registration while unlink erases the map entry that it refers to.
    auto keep = it->second;
    unlink(keep);
}

void QSNotificationCenter::postNotification(const QSNotification& n) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(lock_);
        // At most four buckets match: this name or any, this sender or any.
        const Bucket* buckets[4];
        int count = 0;
        auto addBuckets = [&](const std::string& name) {
            auto names = byName_.find(name);
            if (names == byName_.end()) return;
            auto add = [&](const void* object) {
                if (auto b = names->second.find(object); b != names->second.end()) buckets[count++] = &b->second;
            };
            add(n.object);
            // With a null sender this would be the same bucket again and its handlers would run
            // twice; the check for an empty name below has the same purpose.
            if (n.object != nullptr) add(nullptr);
        };
        addBuckets(n.name);
        if (!n.name.empty()) addBuckets(std::string());
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) total += buckets[i]->size();
        targets.reserve(total);
        for (int i = 0; i < count; ++i)
            for (const auto& [token, r] : *buckets[i]) targets.push_back(r);
        // Each bucket was appended in turn: tokens 2 and 5 under the name and 3 under any name
        // arrive as 2, 5, 3 and are sorted to 2, 3, 5.
        if (count > 1)  // back into the order of registration
            std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a->token < b->token; });
    }
    // Handlers run without the lock, so they may add and remove observers.
    for (const auto& r : targets) {
        {
            std::lock_guard lock(lock_);
            // Checked just before each call, so an observer removed by an earlier handler is not
            // called. One added meanwhile is not in targets and first hears the next post.
            if (r->removed) continue;
        }
        r->handler(n);
    }
}

void QSNotificationCenter::postNotificationName(const std::string& name, const void* object,
                                                std::map<std::string, std::any> userInfo) {
    postNotification(QSNotification{name, object, std::move(userInfo)});
}

// Counts registrations, so an observer registered twice counts twice.
std::size_t QSNotificationCenter::observerCount() const {
    std::lock_guard lock(lock_);
    return byToken_.size();
}
