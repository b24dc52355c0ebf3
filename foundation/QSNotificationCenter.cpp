#include "foundation/QSNotificationCenter.h"

#include <algorithm>

QSNotificationCenter& QSNotificationCenter::defaultCenter() {
    static QSNotificationCenter* centre = new QSNotificationCenter();
    return *centre;
}

QSNotificationCenter::Token QSNotificationCenter::addObserver(const void* observer, std::string name,
                                                              const void* object, Handler handler) {
    std::lock_guard lock(lock_);
    auto reg = std::make_shared<Registration>(
        Registration{nextToken_++, observer, std::move(name), object, std::move(handler)});
    registrations_.push_back(reg);
    return reg->token;
}

void QSNotificationCenter::removeObserver(const void* observer) { removeObserver(observer, {}, nullptr); }

void QSNotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
    std::lock_guard lock(lock_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        bool match = r->observer == observer && (name.empty() || r->name == name) &&
                     (object == nullptr || r->object == object);
        if (match) r->removed = true;
        return match;
    });
}

void QSNotificationCenter::removeObserverToken(Token token) {
    std::lock_guard lock(lock_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        if (r->token != token) return false;
        r->removed = true;
        return true;
    });
}

void QSNotificationCenter::postNotification(const QSNotification& n) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(lock_);
        for (const auto& r : registrations_) {
            if ((r->name.empty() || r->name == n.name) && (r->object == nullptr || r->object == n.object))
                targets.push_back(r);
        }
    }
    // Handlers run without the lock, so they may add and remove observers.
    for (const auto& r : targets) {
        {
            std::lock_guard lock(lock_);
            if (r->removed) continue;
        }
        r->handler(n);
    }
}

void QSNotificationCenter::postNotificationName(const std::string& name, const void* object,
                                                std::map<std::string, std::any> userInfo) {
    postNotification(QSNotification{name, object, std::move(userInfo)});
}

std::size_t QSNotificationCenter::observerCount() const {
    std::lock_guard lock(lock_);
    return registrations_.size();
}
