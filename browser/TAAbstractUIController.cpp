/*
 * Builds the visible parts around one main view on demand: the toolbar manager on the first
 * toolbarManager() call, the loading label on the first loadingView() or setLoading(). Views are
 * held through QPointer, so one that Qt deletes along with its parent reads as null here. The
 * embedded toolbar belongs to the main view and can outlive the controller, so the destructor cuts
 * it off through breakRetainCycles before the members go.
 */
#include "browser/TAAbstractUIController.h"

#include <QIcon>

#include "windows/TAImageCache.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSToolbarItem.h"

TAAbstractUIController::TAAbstractUIController(std::shared_ptr<TAConnection> connection, QObject* parent)
    : TAAbstractConnectionClient(std::move(connection), parent) {}

TAAbstractUIController::~TAAbstractUIController() {
    breakRetainCycles();
    // Without a main view the loading view had no parent to free it.
    if (loadingView_ && !loadingView_->parent()) delete loadingView_.data();
}

QWidget* TAAbstractUIController::window() const { return mainView_ ? mainView_->window() : nullptr; }

bool TAAbstractUIController::validateUserInterfaceItem(const QString&, QObject*) {
    return connection() && connection()->connectionState() == TAConnectionState::Connected;
}

QImage TAAbstractUIController::headingImage() const {
    std::optional<std::string> text = baseNameOfHeadingImage();
    if (!text) return {};
    std::optional<QColor> color;
    // Without a connection the colour stays unset, and the text image is asked for without one.
    if (connection()) {
        TAConnectionColor c = connection()->color();
        color = qs_colorFromConnectionColor(c.red, c.green, c.blue);
    }
    return TAImageCache::sharedCache().textImageNamed(*text, color);
}

void TAAbstractUIController::loadToolbarManager() {
    // Set before the lookup, so a class without a definition is looked up once; later calls return
    // the null manager directly.
    toolbarManagerLoaded_ = true;
    const std::string name = toolbarIdentifier();
    if (QSToolbarManager::pathForToolbarDefinition(name).empty()) return;
    std::optional<PlistDictionary> extra;
    // The prefix selects the colour variant of the item images: colour index 3 gives "3-". Without
    // a connection no prefix is passed.
    if (connection())
        extra = PlistDictionary{{"runtimeImagePrefix", PlistValue(qsFormat("%d-", connection()->colorIndex()))}};
    toolbarManager_ = QSToolbarManager::managerForToolbarNamed(name, this, extra);
}

QSToolbarManager* TAAbstractUIController::toolbarManager() {
    if (!toolbarManagerLoaded_) loadToolbarManager();
    return toolbarManager_.get();
}

void TAAbstractUIController::setToolbarManager(std::unique_ptr<QSToolbarManager> manager) {
    toolbarManagerLoaded_ = true;
    toolbarManager_ = std::move(manager);
}

void TAAbstractUIController::setupToolbar() {
    if (isStandalone_) TA_RAISE("Why are you calling -setupToolbar on a standalone UI controller/!");
    auto* view = new QSToolbarView(toolbarManager(), mainView_);
    view->setGeometry(0, 0, mainView_ ? mainView_->width() : 0, kEmbeddedToolbarHeight);
    embeddedToolbar_ = view;
}

void TAAbstractUIController::setupToolbarOnMainThread() {
    // Waits, so embeddedToolbar_ is already set when this returns to a caller on another thread.
    QSMainThread::performAndWait([this] { setupToolbar(); });
}

bool TAAbstractUIController::updateToolbarItem(QSToolbarItem* item) {
    if (!item || item->identifier() != kHeadingItemIdentifier) return false;
    item->setImage(headingImage());
    return true;
}

void TAAbstractUIController::updateToolbarItem(QObject* sender) {
    // The cast yields null for a sender of another type, which the overload refuses. That overload
    // is virtual, so a subclass's own items are reached from here too.
    updateToolbarItem(qobject_cast<QSToolbarItem*>(sender));
}

QLabel* TAAbstractUIController::loadingView() {
    // Also true once a main view has been deleted together with its label; a new label is then
    // made.
    if (!loadingView_) {
        auto* view = new QLabel(mainView_);
        view->setObjectName("loadingView");
        view->setFrameShape(QFrame::NoFrame);
        view->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        // The application's own "Loading" image, else the desktop's.
        QImage image;
        for (const char* name : {"Loading", "image-loading", "content-loading-symbolic"})
            if (image.isNull()) image = TAImageCache::baseImageNamed(name);
        view->setPixmap(QPixmap::fromImage(image));
        if (mainView_) view->setGeometry(mainView_->rect());
        view->hide();
        loadingView_ = view;
    }
    return loadingView_;
}

void TAAbstractUIController::setLoading(bool loading) {
    QLabel* view = loadingView();
    if (loading) {
        // isHidden rather than isVisible: it tells the label's own state even while the window
        // around it is not on screen.
        if (!view->isHidden()) return;
        // Nothing here resizes the label along with the main view, so it takes the present size
        // each time it is about to appear.
        if (mainView_) view->setGeometry(mainView_->rect());
        view->raise();
        view->show();
    } else if (!view->isHidden()) {
        view->hide();
    }
}

void TAAbstractUIController::breakRetainCycles() {
    if (embeddedToolbar_) embeddedToolbar_->invalidate();
    if (toolbarManager_) toolbarManager_->setTarget(nullptr);
}
