/*
 * Builds a window from its nib on first request, shows it, and remembers per class where the user
 * leaves it. A controller enters the registry in initWithWindowNibName and leaves it in
 * windowWillClose, reached from close() or from a close event. Moves and resizes arrive in
 * eventFilter; those not caused by placement end in saveImplicitWindowFrame, which writes the user
 * defaults and moves the class's cascade point. ignoreMoves_ and frameSetByCode_ tell the two
 * kinds apart, so placing, cascading and adopting content run inside withoutSavingFrames.
 */
#include "interface-kit/QSWindowController.h"

#include <algorithm>

#include <QEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSWindowRegistry.h"

namespace {
QSWindowRegistry* installedRegistry = nullptr;

// Class name -> the top-left corner of the last window of that class placed or saved.
std::map<std::string, QSPoint>& cascadePoints() {
    static std::map<std::string, QSPoint> points;
    return points;
}

QSSize sizeOf(const QSize& s) { return {double(s.width()), double(s.height())}; }
}  // namespace

std::map<std::string, std::shared_ptr<QSWindowController>>& QSWindowController::sharedControllers() {
    static std::map<std::string, std::shared_ptr<QSWindowController>> controllers;
    return controllers;
}

void QSWindowController::setWindowRegistry(QSWindowRegistry* registry) { installedRegistry = registry; }

QSWindowRegistry& QSWindowController::windowRegistry() {
    static QSSimpleWindowRegistry simple;
    // Chosen anew at each call, so install the registry before making controllers: one that
    // registered with the simple registry is not handed over.
    return installedRegistry ? *installedRegistry : simple;
}

QSWindowController::~QSWindowController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    // QPointer is null when Qt has already destroyed the window, for instance along with a parent,
    // so it is not deleted twice. The filter goes first, so that events sent during the deletion
    // do not reach this half-destroyed object.
    if (window_) {
        window_->removeEventFilter(this);
        delete window_.data();
    }
}

std::function<void(QWidget*)>& QSWindowController::applicationMenuInstaller() {
    static std::function<void(QWidget*)> installer;
    return installer;
}

void QSWindowController::setApplicationMenuInstaller(std::function<void(QWidget*)> installer) {
    applicationMenuInstaller() = std::move(installer);
}

void QSWindowController::initWithWindowNibName(const std::string& nibName) {
    nibName_ = nibName;
    className_ = metaObject()->className();
    resizeSaveTimer_.setSingleShot(true);
    resizeSaveTimer_.setInterval(kResizeSaveDelayMs);
    connect(&resizeSaveTimer_, &QTimer::timeout, this, [this] { saveImplicitWindowFrame(); });
    // shared_from_this() needs a shared_ptr that already owns the object, which is why
    // controller<T>() calls this after construction; from a constructor it would throw.
    registry().windowCreated(shared_from_this());
}

QWidget* QSWindowController::window() {
    if (window_ || windowLoadFailed_) return window_;
    auto nib = QSNibTable::shared().nibNamed(nibName_);
    if (!nib) {
        // Set before logging: description() asks for frame(), which calls window() again. With the
        // flag set that call returns nullptr at once; without it the two would recurse without
        // end. It also keeps later calls from loading and logging again.
        windowLoadFailed_ = true;
        VLOG_ALWAYS("Nib loading failed for %@ (nib: %@).", description(), nibName_);
        return nullptr;
    }
    window_ = nib->instantiate();
    QSResponderChain::setWindowController(window_, this);
    window_->installEventFilter(this);
    if (carriesApplicationMenus() && applicationMenuInstaller()) applicationMenuInstaller()(window_);
    // window_ is already set, so an override may call window() without building a second one.
    windowDidLoad();
    return window_;
}

void QSWindowController::showWindow(QObject*) {
    if (!window()) return;
    // Held in a local because hasShown_ changes only once the window is up: hasShown() is false in
    // the "will show" hook and true in the "did show" hook.
    bool first = !hasShown_;
    if (first) {
        adjustFrameForUserPreferences();
        windowWillShowForTheFirstTime();
    }
    window_->show();
    // The frame (with the decorations, known once shown) lies on the screen.
    withoutSavingFrames([&] { qsFitWindowOnScreen(window_); });
    if (first) {
        // Window managers add their decorations a moment after the window appears.
        QTimer::singleShot(kDecorationsSettleMs, window_.data(), [w = window_] {
            // The window is the timer's context object, so deleting it within the 300 ms cancels
            // this call.
            if (w && w->isVisible()) qsFitWindowOnScreen(w);
        });
    }
    window_->raise();
    window_->activateWindow();
    if (first) {
        hasShown_ = true;
        // A controller restored from saved properties is not recorded again on its first show.
        if (shouldPersistAcrossLaunches_ && !lastLoaded_) registry().savePersistenceInfoForWindowController(this);
        windowDidShowForTheFirstTime();
    }
}

void QSWindowController::close() {
    if (window_) window_->close();
    // A window that was already hidden (a dialog that ended) may get no close
    // event from the window system, yet the controller leaves all the same.
    windowWillClose();
}

void QSWindowController::closeOnEscape() {
    QWidget* w = window();
    if (!w) return;
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, w, [this] { close(); });
}

bool QSWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Close: windowWillClose(); break;
            case QEvent::Move:
                if (!frameChangeIsOurOwn()) windowDidMove();
                break;
            case QEvent::Resize:
                if (!frameChangeIsOurOwn()) windowDidResize();
                break;
            default: break;
        }
    }
    // The base returns false, so the window still handles the event after it was noted here.
    return QObject::eventFilter(watched, event);
}

bool QSWindowController::frameChangeIsOurOwn() {
    // Hidden windows get their pending moves when shown: those are placement.
    if (ignoreMoves_ || !window_->isVisible()) return true;
    // The window system may echo a placement after ignoring has ended. The match is not used up:
    // if code sets a frame and a move and a resize both report it, neither is saved. The first
    // different frame clears it below, so a user who later drags the window back to that exact
    // place does get it saved.
    if (frameSetByCode_ && *frameSetByCode_ == frame()) return true;
    frameSetByCode_.reset();
    return false;
}

void QSWindowController::windowWillClose() {
    // close() usually comes here twice, first through the close event and then directly; the
    // registry hears of it once.
    if (closed_) return;
    closed_ = true;
    resizeSaveTimer_.stop();
    registry().windowClosing(this);
}

void QSWindowController::windowDidMove() { saveImplicitWindowFrame(); }

// Each resize restarts the single-shot timer: resizes at 0, 40 and 80 ms give one save at about
// 180 ms.
void QSWindowController::windowDidResize() { resizeSaveTimer_.start(); }

void QSWindowController::setIgnoreWindowMoveAndResizeNotifications(bool ignore) {
    ignoreMoves_ = ignore;
    // Only the outermost withoutSavingFrames records the frame, since a nested one restores
    // "true". The window_ test keeps this from loading the window.
    if (!ignore && window_) frameSetByCode_ = frame();
}

QSRect QSWindowController::frame() { return window() ? qsWindowFrame(window_) : QSRect{}; }

void QSWindowController::setFrame(const QSRect& frame) {
    if (window()) qsSetWindowFrame(window_, frame);
}

void QSWindowController::saveImplicitWindowFrame() {
    if (!window()) return;
    QSUserDefaults::standardUserDefaults().setObject(qsStringFromRect(frame()), implicitWindowFrameIdentifier());
    resetCascadePoint();
}

void QSWindowController::resetCascadePoint() {
    if (window()) cascadePoints()[className()] = qsTopLeft(frame());
}

void QSWindowController::adjustFrameForUserPreferences() {
    if (!window()) return;
    withoutSavingFrames([&] {
        // The window's own saved frame goes before the class-wide one; a missing or non-string
        // entry falls back to the user defaults. With neither, the nib's size stays.
        std::optional<std::string> text;
        if (lastLoaded_)
            if (auto it = lastLoaded_->find("windowFrame"); it != lastLoaded_->end() && it->second.asString())
                text = *it->second.asString();
        if (!text) text = QSUserDefaults::standardUserDefaults().stringForKey(implicitWindowFrameIdentifier());
        if (text) {
            QSRect r = qsRectFromString(*text);
            QSSize minimum = minimumWindowContentSize_, maximum = maximumWindowContentSize_;
            // Unless both widths are set, the widget's limits serve for both. With a minimum of
            // 400 and no maximum, the unset maximum of 0 would otherwise squeeze the width to 0
            // below.
            if (!(minimum.width > 0 && maximum.width > 0)) {
                minimum = sizeOf(window_->minimumSize());
                maximum = sizeOf(window_->maximumSize());
            }
            r.width = std::min(std::max(r.width, minimum.width), maximum.width);
            r.height = std::min(std::max(r.height, minimum.height), maximum.height);
            // A remembered origin may lie on a screen that is gone: keep the window reachable.
            setFrame(qsClampFrameIntoVisibleArea(r, qsScreenVisibleFrames()));
        }
        cascade();
    });
}

void QSWindowController::cascade() {
    if (lastLoaded_ && lastLoaded_->count("windowFrame")) return;
    if (!window()) return;
    withoutSavingFrames([&] {
        auto& points = cascadePoints();
        auto it = points.find(className());
        auto screens = qsScreenVisibleFrames();
        // This controller is counted too, having registered at creation, so 1 means it is alone:
        // it then stays put and becomes the starting point for the next.
        if (it != points.end() && registry().countWindowsOfClass(className()) > 1 && !screens.empty()) {
            QSRect f = frame();
            QSPoint topLeft = qsCascadeTopLeftFromPoint(it->second, {f.width, f.height}, screens.front());
            // The y axis points up and a frame's origin is its bottom-left corner: a top-left y of
            // 700 with height 300 gives an origin y of 400.
            setFrame({topLeft.x, topLeft.y - f.height, f.width, f.height});
            it->second = qsTopLeft(frame());
        } else {
            resetCascadePoint();
        }
    });
}

PlistDictionary QSWindowController::persistenceProperties() {
    PlistDictionary p;
    if (identifier_) p["identifier"] = *identifier_;
    p["isMiniaturized"] = window() && window_->isMinimized();
    p["windowFrame"] = qsStringFromRect(frame());
    return p;
}

bool QSWindowController::restoreFromPersistenceProperties(const std::optional<PlistDictionary>& properties) {
    if (!properties) return false;
    // Stored before anything is placed or shown, because adjustFrameForUserPreferences(),
    // cascade() and showWindow() all read it.
    lastLoaded_ = properties;
    auto id = properties->find("identifier");
    identifier_ = id != properties->end() && id->second.asString() ? std::optional(*id->second.asString())
                                                                    : std::nullopt;
    adjustFrameForUserPreferences();
    auto mini = properties->find("isMiniaturized");
    if (mini != properties->end() && mini->second.boolValue()) {
        // This path skips showWindow(), so hasShown_ stays false and the first-show hooks wait for
        // a later call of it.
        if (window()) window_->showMinimized();
    } else {
        showWindow(this);
    }
    return true;
}

void QSWindowController::setMinimumWindowContentSize(QSSize size) {
    minimumWindowContentSize_ = size;
    if (window()) window_->setMinimumSize(qRound(size.width), qRound(size.height));
}

void QSWindowController::setMaximumWindowContentSize(QSSize size) {
    maximumWindowContentSize_ = size;
    if (!window()) return;
    // Zero means no limit, not a window that cannot be seen.
    if (size.isZero())
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    else
        window_->setMaximumSize(qRound(size.width), qRound(size.height));
}

void QSWindowController::adoptContentViewController(std::unique_ptr<QSViewController> content) {
    contentViewController_ = std::move(content);
    QWidget* view = contentViewController_ ? contentViewController_->view() : nullptr;
    if (!window() || !view) return;
    withoutSavingFrames([&] {
        QSize size = view->size();
        window_->resize(size);
        QSViewController& vc = *contentViewController_;
        if (!vc.minimumViewSize().isZero()) setMinimumWindowContentSize(vc.minimumViewSize());
        if (!vc.maximumViewSize().isZero()) setMaximumWindowContentSize(vc.maximumViewSize());
        // Without a minimum from the view controller or an earlier call, the view's initial size
        // becomes it: a 480 by 320 view gives a window that cannot shrink below 480 by 320.
        if (minimumWindowContentSize_.isZero()) setMinimumWindowContentSize(sizeOf(size));
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    });
    contentViewController_->noteParentWindow(window_, this);
}

std::string QSWindowController::description() {
    return qsFormat("{%@ @ %p: identifier: %@window frame: %@}", className(), static_cast<const void*>(this),
                    identifier_.value_or("(null)"), qsStringFromRect(frame()));
}
