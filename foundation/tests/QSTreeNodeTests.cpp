/*
 * Covers three small helpers: splitting text into lines, a tree node that tells observers about
 * its changes, and a timer. The tree tests follow one root through adding, inserting and removing
 * children while a single observer logs each note, so later counts depend on all the earlier
 * steps. The timer test likewise walks one object through running, stopped and restarted states.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/QSException.h"
#include "foundation/QSLineEnumerator.h"
#include "foundation/QSTimer.h"
#include "foundation/QSTreeNode.h"

namespace {

using Lines = std::vector<std::string>;

TEST(QSLineEnumerator, LineEndsOfEveryKind) {
    // A "\r\n" pair is one line end and a lone "\r" is one too, so "a\r\r\nb" gives "a", "" and
    // "b". A line end at the very end opens no further line: "a\n" gives one line, and empty text
    // gives none. The last case shows that other multi-byte characters are not taken for line
    // ends.
    const std::pair<const char*, Lines> cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\n", {"a"}},
        {"\n\n", {"", ""}},
        {"", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"one\xE2\x80\xA8two\xE2\x80\xA9three", {"one", "two", "three"}},
        {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(QSLineEnumerator(text).allObjects(), lines) << text;
    QSLineEnumerator e("x\ny\nz");
    EXPECT_EQ(e.nextObject(), "x");
    // allObjects takes up where nextObject left off and uses up the rest, so nothing remains for
    // the call after it.
    EXPECT_EQ(e.allObjects(), (Lines{"y", "z"}));
    EXPECT_FALSE(e.nextObject());
}

TEST(QSTreeNode, ChildrenChangesAreAnnouncedAroundEveryChange) {
    auto root = QSTreeNode::itemWithName("root", {}, "r");
    std::vector<std::string> seen;
    // Starts as true so that only a call of the observer can make it false.
    bool leafWhenTold = true;
    int owner = 0;
    root->addChangeObserver(&owner, [&](QSTreeNode& n, const std::string& key, QSTreeNode::ChangePhase phase) {
        seen.push_back((phase == QSTreeNode::ChangePhase::willChange ? "will " : "did ") + key);
        // Reads the node from inside the callback: by the "did" phase the new child must already
        // be in place.
        if (key == "isLeaf" && phase == QSTreeNode::ChangePhase::didChange) leafWhenTold = n.isLeaf();
    });
    auto child = QSTreeNode::item();
    root->addChild(child);
    // All three "will" notes come before the first "did" note, so an observer can still read every
    // old value together.
    EXPECT_EQ(seen, (std::vector<std::string>{"will children", "will childCount", "will isLeaf", "did children",
                                              "did childCount", "did isLeaf"}));
    EXPECT_FALSE(leafWhenTold);
    EXPECT_EQ(child->parent(), root);
    EXPECT_EQ(root->childCount(), 1u);

    auto first = QSTreeNode::itemWithName("first", {}, std::nullopt);
    root->insertChild(first, 0);
    EXPECT_EQ(root->childAtIndex(0), first);
    // The root has two children here, so index 5 is out of range. The refused insert must send no
    // notes, or the count of 24 below would be off.
    EXPECT_THROW(root->insertChild(QSTreeNode::item(), 5), QSRangeException);
    root->removeChildAtIndex(0);
    EXPECT_EQ(first->parent(), root);  // a removed node keeps its parent note
    root->removeAllChildren();
    EXPECT_TRUE(root->isLeaf());
    // Four changes went through (add, insert, remove one, remove all) with six notes each: 4 * 6 =
    // 24.
    EXPECT_EQ(seen.size(), 24u);
    root->removeChangeObserver(&owner);
    root->addChild(QSTreeNode::item());
    EXPECT_EQ(seen.size(), 24u);

    // Children do not keep their parent alive.
    std::weak_ptr<QSTreeNode> weakRoot = root;
    root.reset();
    EXPECT_TRUE(weakRoot.expired());
    EXPECT_EQ(child->parent(), nullptr);
}

// Answers with whatever object the test puts in, so one proxy can lead to a node and later to
// something else.
struct Proxy : QSTreeControllerProxy {
    std::any object;
    std::any observedObject() const override { return object; }
};

TEST(QSTreeNode, ItemsFromAnOutlineView) {
    auto node = QSTreeNode::item();
    auto proxy = std::make_shared<Proxy>();
    proxy->object = node;
    EXPECT_EQ(QSTreeNode::getTreeNodeItemFromBullshitItem(std::any(node)), node);
    // std::any gives back only the exact type put in, so the pointer is converted to the base
    // proxy type first.
    EXPECT_EQ(QSTreeNode::getTreeNodeItemFromBullshitItem(std::any(std::shared_ptr<QSTreeControllerProxy>(proxy))), node);
    EXPECT_EQ(QSTreeNode::getTreeNodeItemFromBullshitItem(std::any(std::string("plain"))), nullptr);
    proxy->object = std::string("not a node");
    EXPECT_EQ(QSTreeNode::getTreeNodeItemFromBullshitItem(std::any(std::shared_ptr<QSTreeControllerProxy>(proxy))),
              nullptr);
}

TEST(QSTimer, RunningStoppedAndMovedStart) {
    QSTimer t;
    EXPECT_NE(t.description().find("(running)"), std::string::npos);
    EXPECT_EQ(t.description().rfind("{QSTimer at ", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stop();
    double stopped = t.elapsed();
    // Asks for 15 ms after a sleep of 20 ms to leave some slack for clock differences.
    EXPECT_GE(stopped, 0.015);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.elapsed(), stopped);
    EXPECT_NE(t.description().find("(stopped)"), std::string::npos);
    EXPECT_NE(t.elapsedTimeString().find(" sec."), std::string::npos);
    t.start();  // after a stop: the stop stays, so the elapsed time turns negative
    EXPECT_LT(t.elapsed(), 0);
    // Unlike start, restart also drops the recorded stop, so the timer runs from zero again.
    t.restart();
    EXPECT_NE(t.description().find("(running)"), std::string::npos);
    EXPECT_GE(t.elapsed(), 0);
}

}  // namespace
