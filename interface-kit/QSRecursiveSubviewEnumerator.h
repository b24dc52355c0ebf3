// Every descendant widget of a view (the view itself excluded), collected at
// once in depth-first pre-order; later changes to the tree do not show.
// Windows parented to the view (dialogs) are not its subviews.
#pragma once

#include <cstddef>
#include <vector>

class QWidget;

class QSRecursiveSubviewEnumerator {
public:
    explicit QSRecursiveSubviewEnumerator(QWidget* view);
    // The next collected widget; nullptr after the last.
    QWidget* nextObject();
    // All collected widgets, also those already returned.
    const std::vector<QWidget*>& allObjects() const { return allObjects_; }

private:
    std::vector<QWidget*> allObjects_;
    std::size_t next_ = 0;
};
