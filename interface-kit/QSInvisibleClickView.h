// A view that draws nothing and reports clicks: on a press it takes the
// keyboard focus (unless its delegate says not to) and then tells the
// delegate. Without a delegate it takes the focus and tells nobody.
#pragma once

#include <QWidget>

class QSInvisibleClickView;

class QSInvisibleClickViewDelegate {
public:
    virtual ~QSInvisibleClickViewDelegate() = default;
    virtual bool invisibleClickViewShouldBecomeFirstResponder(QSInvisibleClickView*) { return true; }
    virtual void invisibleClickViewClicked(QSInvisibleClickView*) {}
};

class QSInvisibleClickView : public QWidget {
    Q_OBJECT
public:
    explicit QSInvisibleClickView(QWidget* parent = nullptr);
    // Not owned: the delegate (usually the controller that owns this view)
    // outlives it or clears it.
    QSInvisibleClickViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QSInvisibleClickViewDelegate* d) { delegate_ = d; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QSInvisibleClickViewDelegate* delegate_ = nullptr;
};
