/*
 * Edits a tree node's child list and tells its observers around each edit. An edit that takes an
 * index checks it first, so a rejected one throws before any observer hears of it. Then come the
 * announcement of the coming change, the edit of the vector and the announcement that it is done.
 * Insertion also points the child back at its parent through weak_from_this, which needs this node
 * to be owned by a shared_ptr, as the static factories arrange.
 */
#include "foundation/QSTreeNode.h"

#include <algorithm>

#include "foundation/QSException.h"

// --- QSTreeNode ------------------------------------------------------------

const std::vector<std::string>& QSTreeNode::childrenKeys() {
    static const std::vector<std::string> keys{"children", "childCount", "isLeaf"};
    return keys;
}

// std::make_shared cannot reach the protected constructor, whereas a plain new inside a member
// can.
std::shared_ptr<QSTreeNode> QSTreeNode::item() { return std::shared_ptr<QSTreeNode>(new QSTreeNode); }

std::shared_ptr<QSTreeNode> QSTreeNode::itemWithName(std::optional<std::string> name, std::any icon,
                                                     std::optional<std::string> identifier) {
    auto node = item();
    node->setName(std::move(name));
    node->setIcon(std::move(icon));
    node->setIdentifier(std::move(identifier));
    return node;
}

std::shared_ptr<QSTreeNode> QSTreeNode::getTreeNodeItemFromBullshitItem(const std::any& item) {
    // The pointer form of any_cast gives null on a mismatch instead of throwing. It matches the
    // exact held type, so a shared_ptr to a subclass must be converted to shared_ptr<QSTreeNode>
    // before it goes into the std::any.
    if (auto node = std::any_cast<std::shared_ptr<QSTreeNode>>(&item)) return *node;
    if (auto proxy = std::any_cast<std::shared_ptr<QSTreeControllerProxy>>(&item); proxy && *proxy) {
        std::any observed = (*proxy)->observedObject();
        if (auto node = std::any_cast<std::shared_ptr<QSTreeNode>>(&observed)) return *node;
    }
    return nullptr;
}

void QSTreeNode::announce(ChangePhase phase) {
    // A copy, so an observer may remove itself while being told.
    auto observers = observers_;
    // With two observers, one edit makes twelve calls: three keys for two observers in two phases.
    for (const auto& key : childrenKeys())
        for (auto& [owner, observer] : observers) observer(*this, key, phase);
}

void QSTreeNode::addChild(const std::shared_ptr<QSTreeNode>& node) { insertChild(node, children_.size()); }

void QSTreeNode::insertChild(const std::shared_ptr<QSTreeNode>& node, std::size_t index) {
    // An index equal to the size is allowed and appends, which addChild relies on.
    if (index > children_.size()) throw QSRangeException("child index out of range");
    announce(ChangePhase::willChange);
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), node);
    // Set before didChange, so an observer told of the finished change already finds the parent.
    node->setParent(weak_from_this());
    announce(ChangePhase::didChange);
}

void QSTreeNode::removeChildAtIndex(std::size_t index) {
    if (index >= children_.size()) throw QSRangeException("child index out of range");
    announce(ChangePhase::willChange);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
    announce(ChangePhase::didChange);
}

void QSTreeNode::removeAllChildren() {
    announce(ChangePhase::willChange);
    children_.clear();
    announce(ChangePhase::didChange);
}

std::shared_ptr<QSTreeNode> QSTreeNode::childAtIndex(std::size_t index) const {
    if (index >= children_.size()) throw QSRangeException("child index out of range");
    return children_[index];
}

void QSTreeNode::addChangeObserver(const void* owner, ChangeObserver observer) {
    observers_.emplace_back(owner, std::move(observer));
}

void QSTreeNode::removeChangeObserver(const void* owner) {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [owner](const auto& o) { return o.first == owner; }),
                     observers_.end());
}
