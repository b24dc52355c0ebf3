/*
 * Ties a window to a connection, its heading and its toolbar. Every change of connection passes
 * through setConnection, which keeps observer registration in step with the pointer held. The
 * connection's colour feeds the heading, and its colour index picks the toolbar's images.
 */
#include "windows/TAWindowController.h"

#include "windows/TAImageCache.h"
#include "foundation/QSFormat.h"
#include "interface-kit/QSToolbarItem.h"
#include "interface-kit/QSWindowRegistry.h"

TAWindowController::TAWindowController(std::shared_ptr<TAConnection> connection, std::optional<std::string> nibName)
    : nibName_(std::move(nibName)) {
    // Goes through the setter because initialising the member directly would skip addObserver.
    setConnection(std::move(connection));
}

TAWindowController::~TAWindowController() {
    // Unregisters this observer, or the connection would keep a pointer to a destroyed object.
    setConnection(nullptr);
    toolbarManager_.reset();
}

void TAWindowController::setConnection(std::shared_ptr<TAConnection> connection) {
    // Also covers null replaced by null, as when a window is built without a connection.
    if (connection == connection_) return;
    if (connection_) connection_->removeObserver(this);
    connection_ = std::move(connection);
    if (connection_) connection_->addObserver(this);
}

void TAWindowController::tamoConnectionWillExit(TAConnection&) {
    // The connection is still posting; it must outlive this event.
    if (connection_) qsReleaseAtEndOfEvent(connection_);
    setConnection(nullptr);
}

QImage TAWindowController::headingImage() const {
    std::optional<std::string> text = baseNameOfHeadingImage();
    if (!text) return {};
    // Stays empty without a connection, and the heading is then drawn in the palette's text
    // colour.
    std::optional<QColor> color;
    if (connection_) {
        TAConnectionColor c = connection_->color();
        color = qs_colorFromConnectionColor(c.red, c.green, c.blue);
    }
    return TAImageCache::sharedCache().textImageNamed(*text, color);
}

void TAWindowController::createToolbarManager() {
    const std::string name = toolbarIdentifier();
    if (QSToolbarManager::pathForToolbarDefinition(name).empty()) return;
    std::optional<PlistDictionary> extra;
    // A colour index of 3 gives the prefix "3-".
    if (connection_)
        extra = PlistDictionary{{"runtimeImagePrefix", PlistValue(qsFormat("%d-", connection_->colorIndex()))}};
    toolbarManager_ = QSToolbarManager::managerForToolbarNamed(name, this, extra);
}

bool TAWindowController::updateToolbarItem(QSToolbarItem* item) {
    if (!item || item->identifier() != kHeadingItemIdentifier) return false;
    item->setImage(headingImage());
    return true;
}

// A sender that is not a toolbar item casts to null, which the other overload turns away. That
// overload is virtual, so a subclass's version is the one called.
void TAWindowController::updateToolbarItem(QObject* sender) { updateToolbarItem(qobject_cast<QSToolbarItem*>(sender)); }
