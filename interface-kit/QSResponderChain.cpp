#include "interface-kit/QSResponderChain.h"

#include <QApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QWidget>

namespace {
// The key under which a top-level widget keeps its controller.
constexpr const char* kControllerProperty = "qsWindowController";

QPointer<QObject>& delegateSlot() {
    static QPointer<QObject> delegate;
    return delegate;
}

QByteArray signatureFor(const std::string& action, const char* parameters) {
    return QMetaObject::normalizedSignature((action + parameters).c_str());
}

// The window a sender acts for: a widget's own window; for a menu item, the
// window whose menu bar holds its menu (a menu is a popup window of its own,
// so the search goes on past popups to the window beneath).
QWidget* windowOfSender(QObject* sender) {
    for (QObject* o = sender; o; o = o->parent()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) continue;
        if (w->windowType() == Qt::Popup) continue;
        return w->window();
    }
    return nullptr;
}

QWidget* firstResponderFor(QObject* sender) {
    QWidget* window = windowOfSender(sender);
    if (!window) window = QApplication::activeWindow();
    if (!window) return nullptr;
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}
}  // namespace

void QSResponderChain::setApplicationDelegate(QObject* delegate) { delegateSlot() = delegate; }
QObject* QSResponderChain::applicationDelegate() { return delegateSlot().data(); }

void QSResponderChain::setWindowController(QWidget* window, QObject* controller) {
    window->setProperty(kControllerProperty, QVariant::fromValue(QPointer<QObject>(controller)));
}

QObject* QSResponderChain::windowControllerOf(const QWidget* widget) {
    if (!widget) return nullptr;
    return widget->window()->property(kControllerProperty).value<QPointer<QObject>>().data();
}

bool QSResponderChain::respondsToAction(const QObject* object, const std::string& action) {
    return object && object->metaObject()->indexOfMethod(signatureFor(action, "(QObject*)")) >= 0;
}

QObject* QSResponderChain::targetForAction(const std::string& action, QObject* target, QObject* sender) {
    if (action.empty()) return nullptr;
    if (target) return respondsToAction(target, action) ? target : nullptr;
    QWidget* responder = firstResponderFor(sender);
    for (QWidget* w = responder; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (respondsToAction(w, action)) return w;
    if (QObject* controller = windowControllerOf(responder); respondsToAction(controller, action)) return controller;
    if (QObject* delegate = applicationDelegate(); respondsToAction(delegate, action)) return delegate;
    return nullptr;
}

bool QSResponderChain::sendAction(const std::string& action, QObject* target, QObject* sender) {
    QObject* receiver = targetForAction(action, target, sender);
    if (!receiver) return false;
    const QMetaObject* meta = receiver->metaObject();
    QMetaMethod method = meta->method(meta->indexOfMethod(signatureFor(action, "(QObject*)")));
    return method.invoke(receiver, Qt::DirectConnection, Q_ARG(QObject*, sender));
}

bool QSResponderChain::validateUserInterfaceItem(const std::string& action, QObject* target, QObject* item) {
    QObject* receiver = targetForAction(action, target, item);
    if (!receiver) return false;
    const QMetaObject* meta = receiver->metaObject();
    int index = meta->indexOfMethod("validateUserInterfaceItem(QString,QObject*)");
    if (index < 0) return true;
    bool enabled = true;
    meta->method(index).invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(bool, enabled),
                               Q_ARG(QString, QString::fromStdString(action)), Q_ARG(QObject*, item));
    return enabled;
}
