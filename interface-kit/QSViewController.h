// The base of all reusable window content: a controller that
// builds its nibs with itself as owner, keeps their top-level widgets for
// its lifetime and hands its `view` to whatever window or container shows
// it. The nibs of each concrete class are looked up once per process (a
// class-wide cache, main thread only) and built afresh for each controller.
//
// Subclasses carry Q_OBJECT: the class name (metaObject()->className())
// names the nib and the cache entry. Construction is two-step, as
// initialisation calls overridable members: make controllers with
// `controller<T>()`, which answers nullptr when a nib cannot be built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSNibTable.h"

class QSViewController : public QObject {
    Q_OBJECT
public:
    template <typename T = QSViewController, typename... Args>
    static std::unique_ptr<T> controller(Args&&... args) {
        std::unique_ptr<T> c(new T(std::forward<Args>(args)...));
        if (!c->init()) return nullptr;
        return c;
    }
    ~QSViewController() override;

    // One nib: the class name without a trailing "Controller".
    virtual std::vector<std::string> nibNames() const;
    // Called once, before the first nib is built.
    virtual void willLoadNibs() {}
    // Called after each nib is built and `view` is set; overriders call the
    // base first.
    virtual void awakeFromNib() { ++loadedNibCount_; }
    bool hasLoadedAllNibs() const { return totalNibCount_ != 0 && totalNibCount_ == loadedNibCount_; }
    // Told after the view became the content of a window made for it.
    virtual void noteParentWindow(QWidget* /*window*/, QObject* /*windowController*/) {}

    // The form's widget named "view", else the first nib's top-level widget.
    QWidget* view() const { return view_; }
    void setView(QWidget* view) { view_ = view; }
    // Takes the view out of its parent and forgets it.
    void removeView();
    // The window controller of the window that shows the view, or nullptr.
    QObject* windowController() const;
    // That controller's window; nullptr when the view's window has no controller.
    QWidget* window() const;

    // The widget named `name` among the nibs' widgets.
    template <typename T = QWidget>
    T* outlet(const char* name) const {
        for (const auto& top : nibTopLevelObjects_)
            if (T* found = QSNib::outlet<T>(top.data(), name)) return found;
        return nullptr;
    }
    std::vector<QWidget*> nibTopLevelObjects() const;

    // Free for subclasses and their clients; not owned.
    QObject* delegate() const { return delegate_; }
    void setDelegate(QObject* delegate) { delegate_ = delegate; }

    // Zero means not set.
    QSSize minimumViewSize() const { return minimumViewSize_; }
    void setMinimumViewSize(QSSize s) { minimumViewSize_ = s; }
    QSSize maximumViewSize() const { return maximumViewSize_; }
    void setMaximumViewSize(QSSize s) { maximumViewSize_ = s; }
    QSSize defaultViewSize() const { return defaultViewSize_; }
    void setDefaultViewSize(QSSize s) { defaultViewSize_ = s; }

    unsigned totalNibCount() const { return totalNibCount_; }
    unsigned loadedNibCount() const { return loadedNibCount_; }

    std::string className() const { return metaObject()->className(); }
    std::string description() const;

protected:
    QSViewController() = default;
    // Builds the nibs; false (after logging why) when one is missing or fails.
    virtual bool init();

private:
    QPointer<QWidget> view_;
    std::vector<QPointer<QWidget>> nibTopLevelObjects_;  // owned
    QObject* delegate_ = nullptr;
    QSSize minimumViewSize_, maximumViewSize_, defaultViewSize_;
    unsigned totalNibCount_ = 0;
    unsigned loadedNibCount_ = 0;
};
