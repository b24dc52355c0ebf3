/*
 * Posts notices through notification centres and checks which observers run, how often and in what
 * order. Observers are lambdas that bump counters or append to a log, and the addresses of local
 * ints stand for owners and senders, so identity is by pointer alone. An empty name or a null
 * sender in a registration works as a wildcard. The last two tests go through free functions that
 * note an observed object together with its observer and a centre, and later drop the
 * registrations for that object. They use the process-wide default centre, so they must leave no
 * callback there that refers to dead locals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    // Tally over the three posts: `a` needs both name and sender and matches the first only, `b`
    // ignores the sender and matches two, and `any` ignores both and matches three.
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
        // Removal has to take effect within the running post, not just for the next one: `ownerB`
        // comes later in the order and must be skipped, so `second` stays 0.
        centre.removeObserver(&ownerB);
    });
    centre.addObserver(&ownerB, "N", nullptr, [&](const QSNotification&) { ++second; });
    auto token = centre.addObserver(&ownerC, "N", nullptr, [&](const QSNotification&) { ++third; });
    centre.postNotificationName("N", nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 1);
    // A token removes one registration without naming its owner. Afterwards just the `ownerA`
    // registration is left, which is why the count below is 1.
    centre.removeObserverToken(token);
    centre.postNotificationName("N", nullptr);
    EXPECT_EQ(third, 1);
    EXPECT_EQ(centre.observerCount(), 1u);
}

// Observers of a name, of any name, of a sender and of any sender are kept
// apart; a post still reaches them all in the order they registered, also
// when an observer posts again or registers and removes others meanwhile.
TEST(QSNotificationCenter, DeliveryInRegistrationOrderAcrossFiltersNestedPostsAndChanges) {
    QSNotificationCenter centre;
    int sender = 0, otherSender = 0;
    int owners[6] = {};
    std::vector<std::string> calls;
    // `what` is captured by value because the returned lambda outlives this call; `calls` is
    // captured by reference so that every logger fills the same vector.
    auto log = [&](std::string what) { return [&calls, what](const QSNotification& n) { calls.push_back(what + ":" + n.name); }; };
    centre.addObserver(&owners[0], "", nullptr, log("any"));
    centre.addObserver(&owners[1], "N", &sender, log("N/sender"));
    centre.addObserver(&owners[2], "", &sender, [&](const QSNotification& n) {
        calls.push_back("any/sender:" + n.name);
        // Without this return the nested "Inner" post, which also matches this observer, would
        // register and post again without end.
        if (n.name != "N") return;
        // Registered during the post: not called for it, called for the next.
        centre.addObserver(&owners[5], "N", nullptr, log("late"));
        // The nested post is delivered completely before the outer one goes on, so both Inner
        // entries appear ahead of "N:N" in the expected list.
        centre.postNotificationName("Inner", &sender);
    });
    centre.addObserver(&owners[3], "N", nullptr, log("N"));
    centre.addObserver(&owners[4], "N", &otherSender, log("N/other"));
    centre.addObserver(&owners[1], "M", nullptr, log("M"));
    centre.addObserver(&owners[1], "N", nullptr, log("N/second"));

    centre.postNotificationName("N", &sender);
    EXPECT_EQ(calls, (std::vector<std::string>{"any:N", "N/sender:N", "any/sender:N", "any:Inner", "any/sender:Inner",
                                               "N:N", "N/second:N"}));
    calls.clear();
    // With `otherSender` the any/sender observer stays silent, so no further "late" observer is
    // added here. The one added during the first post now runs last, being the newest.
    centre.postNotificationName("N", &otherSender);
    EXPECT_EQ(calls, (std::vector<std::string>{"any:N", "N:N", "N/other:N", "N/second:N", "late:N"}));

    // Removal by owner with a name or a sender removes only those.
    centre.removeObserver(&owners[1], "N", &sender);
    centre.removeObserver(&owners[0], "M", nullptr);  // none of its own: nothing happens
    calls.clear();
    centre.postNotificationName("N", &sender);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "N/sender:N"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "N/second:N"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "any:N"), 1);
    centre.removeObserver(&owners[1]);
    centre.removeObserver(&owners[5]);
    // Seven registrations were made at the start. The two posts of N from `sender` each added a
    // "late" one, owner 1 lost its three and owner 5 its two, which leaves 9 - 5 = 4.
    EXPECT_EQ(centre.observerCount(), 4u);
    calls.clear();
    // A null sender in a post does not match a registration made for a particular sender, so
    // any/sender is not called and just the full wildcard answers.
    centre.postNotificationName("M", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"any:M"}));
}

TEST(QSBug3293160Workaround, NoticeClearsOnlyThatSenderOnThatCentre) {
    QSNotificationCenter privateCentre;
    int observed = 0, other = 0, observer = 0;
    int fromObserved = 0, fromOther = 0, onDefault = 0;
    privateCentre.addObserver(&observer, "Changed", &observed, [&](const QSNotification&) { ++fromObserved; });
    privateCentre.addObserver(&observer, "Changed", &other, [&](const QSNotification&) { ++fromOther; });
    // The same observer, name and sender as in the private centre, so the later count shows
    // whether the clean-up stays within the centre it was given.
    auto token = QSNotificationCenter::defaultCenter().addObserver(&observer, "Changed", &observed,
                                                                   [&](const QSNotification&) { ++onDefault; });
    // This records which observer and centre belong to `observed`; the removal call below is given
    // just the observed object and a centre.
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
    // The default centre outlives this test while the lambda refers to the local `onDefault`, so
    // the registration has to go before the function returns.
    QSNotificationCenter::defaultCenter().removeObserverToken(token);
}

TEST(QSBug3293160Workaround, DefaultCentreForm) {
    int observed = 0, observer = 0, count = 0;
    auto& centre = QSNotificationCenter::defaultCenter();
    centre.addObserver(&observer, "Ping", &observed, [&](const QSNotification&) { ++count; });
    // With the centre argument left out, both helpers work on the default centre, so the
    // registration made just above is the one cleared.
    qs_bug3293160AddObserver(&observed, &observer);
    qs_bug3293160RemoveObservers(&observed);
    centre.postNotificationName("Ping", &observed);
    EXPECT_EQ(count, 0);
}

}  // namespace
