// Calls back whenever the window that holds a widget updates (repaints or
// becomes active), following the widget when it moves to another window;
// how toolbars keep their items validated. A child of the widget.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

class QSWindowUpdateObserver : public QObject {
    Q_OBJECT
public:
    QSWindowUpdateObserver(QWidget* widget, std::function<void()> windowDidUpdate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();

    QWidget* widget_;  // our parent
    std::function<void()> windowDidUpdate_;
    QPointer<QWidget> window_;
};
