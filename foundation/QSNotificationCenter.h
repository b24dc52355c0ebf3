// Named notifications delivered synchronously on the posting thread.
// Observers register with an owner token and are removed by it; a
// registration removed while a post is being delivered is not called again.
//
// Registrations are indexed by name and sender and by owner, so a post
// costs what its matching observers cost and a removal what the owner's
// registrations cost, however many others there are. Matching observers
// are called in the order they registered.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct QSNotification {
    std::string name;
    const void* object = nullptr;           // the sender, compared by identity
    std::map<std::string, std::any> userInfo;
};

class QSNotificationCenter {
public:
    using Handler = std::function<void(const QSNotification&)>;
    using Token = std::uint64_t;

    QSNotificationCenter() = default;
    QSNotificationCenter(const QSNotificationCenter&) = delete;
    QSNotificationCenter& operator=(const QSNotificationCenter&) = delete;

    static QSNotificationCenter& defaultCenter();

    // An empty name matches every name; a null object matches every sender.
    Token addObserver(const void* observer, std::string name, const void* object, Handler handler);

    void removeObserver(const void* observer);
    // Removes the observer's registrations for that name (empty: any name)
    // and that sender (null: any sender).
    void removeObserver(const void* observer, const std::string& name, const void* object);
    void removeObserverToken(Token token);

    void postNotification(const QSNotification& notification);
    void postNotificationName(const std::string& name, const void* object,
                              std::map<std::string, std::any> userInfo = {});

    std::size_t observerCount() const;

private:
    struct Registration {
        Token token;
        const void* observer;
        std::string name;
        const void* object;
        Handler handler;
        bool removed = false;  // guarded by the centre's lock
    };
    // Registrations by token, so in the order they were made.
    using Bucket = std::map<Token, std::shared_ptr<Registration>>;

    void unlink(const std::shared_ptr<Registration>& registration);  // lock_ held

    mutable std::mutex lock_;
    // name ("" for any) -> sender (null for any) -> registrations; guarded by lock_
    std::unordered_map<std::string, std::unordered_map<const void*, Bucket>> byName_;
    std::unordered_map<const void*, Bucket> byObserver_;                  // guarded by lock_
    std::unordered_map<Token, std::shared_ptr<Registration>> byToken_;    // guarded by lock_
    Token nextToken_ = 1;                                                 // guarded by lock_
};
