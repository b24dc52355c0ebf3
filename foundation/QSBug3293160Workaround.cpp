/*
 * Ties an observer's registration to the life of the object it observes through a notice on a
 * notification centre. Registration stores a callback, posting runs it, and the callback removes
 * the observer from the centre carried in the notice. Objects and observers serve here only as
 * addresses and are not dereferenced.
 */
#include "foundation/QSBug3293160Workaround.h"

#include "foundation/VarendalLogger.h"

void qs_bug3293160AddObserver(const void* observed, const void* observer, QSNotificationCenter& centre) {
    centre.addObserver(observer, QSBug3293160RemoveSelfAsObserverNotification, observed,
                       [observer](const QSNotification& n) { qs_bug3293160NotificationReceived(observer, n); });
}

void qs_bug3293160AddObserver(const void* observed, const void* observer) {
    qs_bug3293160AddObserver(observed, observer, QSNotificationCenter::defaultCenter());
}

void qs_bug3293160RemoveObserversFromNotificationCenter(const void* observed, QSNotificationCenter* centre) {
    if (!centre) return;
    try {
        // The centre sends itself along, so that receivers unregister there and not on the default
        // centre.
        centre->postNotificationName(QSBug3293160RemoveSelfAsObserverNotification, observed,
                                     {{QSBug3293160AdditionalNotificationCentersKey, centre}});
    } catch (...) {
        VLOG_DEBUG("WARNING: A problem occurred in -qs_bug3293160RemoveObserversFromNotificationCenter: "
                   "figure this one out (err should be harmless but get it out of here.)");
    }
}

void qs_bug3293160RemoveObservers(const void* observed) {
    qs_bug3293160RemoveObserversFromNotificationCenter(observed, &QSNotificationCenter::defaultCenter());
}

void qs_bug3293160NotificationReceived(const void* observer, const QSNotification& n) {
    QSNotificationCenter* centre = &QSNotificationCenter::defaultCenter();
    auto it = n.userInfo.find(QSBug3293160AdditionalNotificationCentersKey);
    if (it != n.userInfo.end()) {
        // A missing entry, one of another type or a null pointer leaves the default centre chosen.
        if (auto* c = std::any_cast<QSNotificationCenter*>(&it->second); c && *c) centre = *c;
    }
    centre->removeObserver(observer, {}, n.object);
}
