#include <gtest/gtest.h>

#include "foundation/QSBug3293160Workaround.h"
#include "foundation/QSNotificationCenter.h"

namespace {

TEST(QSNotificationCenter, NameAndSenderFilters) {
    QSNotificationCenter centre;
    int a = 0, b = 0, any = 0;
    int senderX = 0, senderY = 0;
    centre.addObserver(&a, "N", &senderX, [&](const QSNotification&) { ++a; });
    centre.addObserver(&b, "N", nullptr, [&](const QSNotification&) { ++b; });
    centre.addObserver(&any, "", nullptr, [&](const QSNotification&) { ++any; });
    centre.postNotificationName("N", &senderX);
    centre.postNotificationName("N", &senderY);
    centre.postNotificationName("M", &senderX);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(any, 3);
}

TEST(QSNotificationCenter, RemovalByOwnerTokenAndDuringDelivery) {
    QSNotificationCenter centre;
    int first = 0, second = 0, third = 0;
    int ownerA = 0, ownerB = 0, ownerC = 0;
    // The first observer removes the second while the post is under way.
    centre.addObserver(&ownerA, "N", nullptr, [&](const QSNotification&) {
        ++first;
        centre.removeObserver(&ownerB);
    });
    centre.addObserver(&ownerB, "N", nullptr, [&](const QSNotification&) { ++second; });
    auto token = centre.addObserver(&ownerC, "N", nullptr, [&](const QSNotification&) { ++third; });
    centre.postNotificationName("N", nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 1);
    centre.removeObserverToken(token);
    centre.postNotificationName("N", nullptr);
    EXPECT_EQ(third, 1);
    EXPECT_EQ(centre.observerCount(), 1u);
}

TEST(QSBug3293160Workaround, NoticeClearsOnlyThatSenderOnThatCentre) {
    QSNotificationCenter privateCentre;
    int observed = 0, other = 0, observer = 0;
    int fromObserved = 0, fromOther = 0, onDefault = 0;
    privateCentre.addObserver(&observer, "Changed", &observed, [&](const QSNotification&) { ++fromObserved; });
    privateCentre.addObserver(&observer, "Changed", &other, [&](const QSNotification&) { ++fromOther; });
    auto token = QSNotificationCenter::defaultCenter().addObserver(&observer, "Changed", &observed,
                                                                   [&](const QSNotification&) { ++onDefault; });
    qs_bug3293160AddObserver(&observed, &observer, privateCentre);

    qs_bug3293160RemoveObserversFromNotificationCenter(&observed, &privateCentre);
    privateCentre.postNotificationName("Changed", &observed);
    privateCentre.postNotificationName("Changed", &other);
    QSNotificationCenter::defaultCenter().postNotificationName("Changed", &observed);
    EXPECT_EQ(fromObserved, 0);
    EXPECT_EQ(fromOther, 1);
    EXPECT_EQ(onDefault, 1);  // only the named centre is cleaned
    EXPECT_EQ(privateCentre.observerCount(), 1u);

    qs_bug3293160RemoveObserversFromNotificationCenter(&observed, nullptr);  // nothing happens
    QSNotificationCenter::defaultCenter().removeObserverToken(token);
}

TEST(QSBug3293160Workaround, DefaultCentreForm) {
    int observed = 0, observer = 0, count = 0;
    auto& centre = QSNotificationCenter::defaultCenter();
    centre.addObserver(&observer, "Ping", &observed, [&](const QSNotification&) { ++count; });
    qs_bug3293160AddObserver(&observed, &observer);
    qs_bug3293160RemoveObservers(&observed);
    centre.postNotificationName("Ping", &observed);
    EXPECT_EQ(count, 0);
}

}  // namespace
