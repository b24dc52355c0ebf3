#include "interface-kit/QSInvisibleClickView.h"

#include <QMouseEvent>

QSInvisibleClickView::QSInvisibleClickView(QWidget* parent) : QWidget(parent) {
    // Focus comes only from the press handler below, which asks the delegate.
    setFocusPolicy(Qt::TabFocus);
}

void QSInvisibleClickView::mousePressEvent(QMouseEvent* event) {
    if (!delegate_ || delegate_->invisibleClickViewShouldBecomeFirstResponder(this)) setFocus(Qt::MouseFocusReason);
    if (delegate_) delegate_->invisibleClickViewClicked(this);
    event->accept();
}
