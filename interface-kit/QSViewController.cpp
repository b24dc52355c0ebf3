/*
 * Builds a controller's widgets from its nibs and manages their lifetime. The factory in the
 * header calls init, which finds the nibs through a cache shared by all controllers, instantiates
 * them one by one, picks the view and calls the overridable hooks along the way. Widgets are held
 * through QPointer, so one deleted elsewhere reads as null instead of dangling.
 */
#include "interface-kit/QSViewController.h"

#include <map>

#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSResponderChain.h"

namespace {
// Class name -> its nibs, in the order of nibNames(). Filled only when every
// nib of a class was found, so a class that failed looks again next time.
std::map<std::string, std::vector<std::shared_ptr<const QSNib>>>& nibCache() {
    static std::map<std::string, std::vector<std::shared_ptr<const QSNib>>> cache;
    return cache;
}
}  // namespace

QSViewController::~QSViewController() {
    // removeView clears view_, so a copy is kept to delete the view afterwards. If the view is
    // also a top-level widget, its entry in the list turns null and the loop below does not delete
    // it twice.
    QPointer<QWidget> view = view_;
    removeView();
    if (view && !view->parent()) delete view.data();
    for (auto& top : nibTopLevelObjects_) delete top.data();
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

std::vector<std::string> QSViewController::nibNames() const { return {qsNibNameForClassName(className())}; }

std::string QSViewController::description() const {
    return qsFormat("<%@: %p>", className(), static_cast<const void*>(this));
}

bool QSViewController::init() {
    try {
        auto& cache = nibCache();
        auto it = cache.find(className());
        if (it == cache.end()) {
            std::vector<std::shared_ptr<const QSNib>> nibs;
            for (const auto& name : nibNames()) {
                auto nib = QSNibTable::shared().nibNamed(name);
                if (!nib) TA_RAISE("Nib loading failed for %@ (nib: %@).", description(), name);
                nibs.push_back(std::move(nib));
            }
            it = cache.emplace(className(), std::move(nibs)).first;
        }
        // A copy, so the nibs stay held while the overridable hooks run.
        const auto nibs = it->second;
        // Reached when an override of nibNames() returns an empty list.
        if (nibs.empty()) TA_RAISE("Nib loading failed for %@.", description());
        // Set before any hook runs, so hasLoadedAllNibs() stays false until the base awakeFromNib
        // has counted the last nib: with two nibs it is still false after the first.
        totalNibCount_ = static_cast<unsigned>(nibs.size());
        willLoadNibs();
        for (const auto& nib : nibs) {
            QWidget* top = nib->instantiate();
            if (!top) TA_RAISE("Nib loading failed for %@ (nib: %@).", description(), nib->description());
            // Stored before awakeFromNib so that outlet() already finds this nib's widgets there,
            // and so that the destructor frees them if a later nib fails.
            nibTopLevelObjects_.emplace_back(top);
            // The first nib settles the view unless one was set before; a widget named "view" in a
            // second nib does not replace it.
            if (!view_) view_ = QSNib::outlet(top, "view");
            if (!view_) view_ = nibTopLevelObjects_.front();
            awakeFromNib();
        }
        return true;
    } catch (const std::exception& e) {
        VarendalLogger::sharedLogger().logWithLevel(0, "QSViewController", 119, "Warning: %@", e.what());
        return false;
    }
}

void QSViewController::removeView() {
    // Detaching does not delete the widget; a nib's top-level widget remains in the list and is
    // still freed by the destructor.
    if (view_ && view_->parentWidget()) view_->setParent(nullptr);
    view_ = nullptr;
}

QObject* QSViewController::windowController() const { return QSResponderChain::windowControllerOf(view_); }

QWidget* QSViewController::window() const { return windowController() ? view_->window() : nullptr; }

std::vector<QWidget*> QSViewController::nibTopLevelObjects() const {
    std::vector<QWidget*> out;
    for (const auto& top : nibTopLevelObjects_)
        if (top) out.push_back(top.data());
    return out;
}
