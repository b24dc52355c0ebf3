// Shows a message in a transparent, click-through window covering the
// visible area of the primary screen, above everything else. Each
// showWindow() makes the controller hold itself once more; each close()
// lets go of one hold at the end of the event. Not registered with the
// window manager. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QObject>
#include <QLabel>
#include <QPointer>

class QSOverlayWindowController : public QObject, public std::enable_shared_from_this<QSOverlayWindowController> {
    Q_OBJECT
public:
    static constexpr const char* kNibName = "com.orrowfell.core.overlaywindow";

    static std::shared_ptr<QSOverlayWindowController> sharedController();
    static std::shared_ptr<QSOverlayWindowController> controller();
    ~QSOverlayWindowController() override;

    QWidget* window() const { return window_; }
    void showWindow(QObject* sender = nullptr);
    void close();
    bool hasShownWindow() const { return hasShownWindow_; }

    std::string stringValue() const;
    void setStringValue(const std::string& text);
    void setFont(const QFont& font);

private:
    QSOverlayWindowController();
    QPointer<QWidget> window_;  // owned
    QPointer<QLabel> textField_;
    bool hasShownWindow_ = false;
    std::vector<std::shared_ptr<QSOverlayWindowController>> holds_;
};
