// A node of a tree shown in an outline view (the search results are a
// subclass). Every change of a node's children is announced to its change
// observers as "children", "childCount" and "isLeaf" about to change, then
// changed, so a view bound to the tree redraws.
//
// Nodes are held by std::shared_ptr: a node owns its children; a child
// refers to its parent weakly, so children never keep their parent alive.
// Changed on the main thread when bound to a view; no lock is taken.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSTreeNode : public std::enable_shared_from_this<QSTreeNode> {
public:
    enum class ChangePhase { willChange, didChange };
    using ChangeObserver = std::function<void(QSTreeNode& node, const std::string& key, ChangePhase phase)>;
    // The keys announced around every change of the children, in order.
    static const std::vector<std::string>& childrenKeys();

    static std::shared_ptr<QSTreeNode> item();
    static std::shared_ptr<QSTreeNode> itemWithName(std::optional<std::string> name, std::any icon,
                                                    std::optional<std::string> identifier);
    virtual ~QSTreeNode() = default;

    // An outline view's item: the node itself, or the node a tree
    // controller's proxy stands for; empty for anything else.
    static std::shared_ptr<QSTreeNode> getTreeNodeItemFromBullshitItem(const std::any& item);

    void addChild(const std::shared_ptr<QSTreeNode>& node);
    // Index past the end raises QSRangeException.
    void insertChild(const std::shared_ptr<QSTreeNode>& node, std::size_t index);
    void removeChildAtIndex(std::size_t index);
    void removeAllChildren();

    std::shared_ptr<QSTreeNode> childAtIndex(std::size_t index) const;
    const std::vector<std::shared_ptr<QSTreeNode>>& children() const { return children_; }
    std::size_t childCount() const { return children_.size(); }
    bool isLeaf() const { return children_.empty(); }

    std::shared_ptr<QSTreeNode> parent() const { return parent_.lock(); }
    void setParent(const std::weak_ptr<QSTreeNode>& parent) { parent_ = parent; }
    // The image shown beside the name, of the interface layer's own type.
    const std::any& icon() const { return icon_; }
    void setIcon(std::any icon) { icon_ = std::move(icon); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }

    // Observers are registered with an owner token and removed by it.
    void addChangeObserver(const void* owner, ChangeObserver observer);
    void removeChangeObserver(const void* owner);

protected:
    QSTreeNode() = default;

private:
    void announce(ChangePhase phase);

    std::weak_ptr<QSTreeNode> parent_;
    std::vector<std::shared_ptr<QSTreeNode>> children_;
    std::any icon_;
    std::optional<std::string> name_;
    std::optional<std::string> identifier_;
    std::vector<std::pair<const void*, ChangeObserver>> observers_;
};

// What a tree controller hands its outline view in place of a node.
class QSTreeControllerProxy {
public:
    virtual ~QSTreeControllerProxy() = default;
    virtual std::any observedObject() const = 0;
};
