// How the application shows a task's failure: an information sheet titled
// "Error", with the heading, the details and the time, attached to the
// window the task was started from while that window is visible, else in a
// window of its own centred on the screen. Any thread may ask; the sheet
// is made on the main thread and the caller never waits.
#pragma once

#include <QPointer>
#include <QWidget>

#include "tasks/TAShellServices.h"

class QSSheet;

// A window as the task engine holds it.
class TAQtWindow final : public TAWindow {
public:
    explicit TAQtWindow(QWidget* window) : window_(window) {}
    bool isVisible() const override { return window_ && window_->isVisible(); }
    QWidget* widget() const { return window_; }

private:
    QPointer<QWidget> window_;
};

class TAWindowErrorDisplay final : public TAErrorDisplay {
public:
    static constexpr const char* kWindowTitle = "Error";

    void displayError(const std::string& heading, const std::string& details,
                      const std::shared_ptr<TAWindow>& originatingWindow) override;
    // The sheet, shown (main thread).
    static std::shared_ptr<QSSheet> mtDisplayError(const std::string& heading, const std::string& details,
                                                   const std::shared_ptr<TAWindow>& originatingWindow);
};
