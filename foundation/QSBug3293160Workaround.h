// Lets an observed object clear its observers when it goes away: observers
// register for a removal notice of the object, and the object posts it from
// its destructor, upon which they drop every observation of it on that centre.
#pragma once

#include "foundation/QSNotificationCenter.h"

inline constexpr const char* QSBug3293160RemoveSelfAsObserverNotification =
    "QSBug3293160RemoveSelfAsObserverNotification";
inline constexpr const char* QSBug3293160AdditionalNotificationCentersKey =
    "QSBug3293160AdditionalNotificationCentersKey";

// Registers `observer` on `centre` for the removal notice of `observed`.
void qs_bug3293160AddObserver(const void* observed, const void* observer, QSNotificationCenter& centre);
void qs_bug3293160AddObserver(const void* observed, const void* observer);

// Posts the removal notice of `observed` on `centre`; nothing for a null
// centre. Never throws.
void qs_bug3293160RemoveObserversFromNotificationCenter(const void* observed, QSNotificationCenter* centre);
void qs_bug3293160RemoveObservers(const void* observed);

// What an observer does on receiving the notice: leaves every observation of
// the notice's object on the centre the notice names (the default centre
// when it names none).
void qs_bug3293160NotificationReceived(const void* observer, const QSNotification& notification);
