/*
 * Finds the object that answers a named action, then either calls it or asks whether the action is
 * enabled. Both sendAction() and validateUserInterfaceItem() choose the receiver through
 * targetForAction(), so a menu item is enabled by the object that would carry it out. Without an
 * explicit target the search runs from the focus widget up to its window, then to the window's
 * controller, the application delegate and last the text field's own slots. Methods are found
 * through Qt's meta-object, so a receiver must declare its actions as slots or invokables.
 */
#include "interface-kit/QSResponderChain.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

namespace {
// The key under which a top-level widget keeps its controller.
constexpr const char* kControllerProperty = "qsWindowController";

// A QPointer, so a delegate that has been destroyed reads as null.
QPointer<QObject>& delegateSlot() {
    static QPointer<QObject> delegate;
    return delegate;
}

// For "save" and "(QObject*)" this gives "save(QObject*)". It is normalised because
// indexOfMethod() compares with normalised signatures.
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

// The Edit menu's actions, which text fields answer with their own slots.
bool isTextEditingAction(const std::string& action) {
    // These are also the names of Qt's slots in all three text field classes, so sendAction() can
    // invoke them unchanged.
    return action == "cut" || action == "copy" || action == "paste" || action == "selectAll";
}

bool isTextField(const QObject* object) {
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
           qobject_cast<const QPlainTextEdit*>(object);
}

// Whether the text field can do the editing action now.
bool textFieldCan(const QObject* field, const std::string& action) {
    const bool pasteable = !QGuiApplication::clipboard()->text().isEmpty();
    if (auto* line = qobject_cast<const QLineEdit*>(field)) {
        // With any echo mode but Normal, such as a password's, the text must not reach the
        // clipboard: cut and copy are off, while paste and selectAll stay possible.
        const bool secret = line->echoMode() != QLineEdit::Normal;
        if (action == "cut") return line->hasSelectedText() && !line->isReadOnly() && !secret;
        if (action == "copy") return line->hasSelectedText() && !secret;
        if (action == "paste") return !line->isReadOnly() && pasteable;
        // Only selectAll is left here, and it needs some text to select.
        return !line->text().isEmpty();
    }
    auto has = [](const QTextCursor& c) { return c.hasSelection(); };
    if (auto* text = qobject_cast<const QTextEdit*>(field)) {
        if (action == "cut") return has(text->textCursor()) && !text->isReadOnly();
        if (action == "copy") return has(text->textCursor());
        if (action == "paste") return !text->isReadOnly() && pasteable;
        return !text->document()->isEmpty();
    }
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(field)) {
        if (action == "cut") return has(plain->textCursor()) && !plain->isReadOnly();
        if (action == "copy") return has(plain->textCursor());
        if (action == "paste") return !plain->isReadOnly() && pasteable;
        return !plain->document()->isEmpty();
    }
    return false;
}

QWidget* firstResponderFor(QObject* sender) {
    QWidget* window = windowOfSender(sender);
    // A null sender, or one with no widget above it, acts for the active window.
    if (!window) window = QApplication::activeWindow();
    if (!window) return nullptr;
    // The window's own focus widget is asked, not the application's, because it is remembered even
    // while the window is inactive.
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}
}  // namespace

void QSResponderChain::setApplicationDelegate(QObject* delegate) { delegateSlot() = delegate; }
QObject* QSResponderChain::applicationDelegate() { return delegateSlot().data(); }

void QSResponderChain::setWindowController(QWidget* window, QObject* controller) {
    // The property does not own the controller and reads as null once it is destroyed. Pass the
    // top-level widget, since windowControllerOf() reads the property from there.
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
    // An explicit target that lacks the action ends the search; the chain is not tried in its
    // place.
    if (target) return respondsToAction(target, action) ? target : nullptr;
    QWidget* responder = firstResponderFor(sender);
    // Stops after the window itself, so a dialog's action does not climb on into its parent
    // window.
    for (QWidget* w = responder; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (respondsToAction(w, action)) return w;
    if (QObject* controller = windowControllerOf(responder); respondsToAction(controller, action)) return controller;
    if (QObject* delegate = applicationDelegate(); respondsToAction(delegate, action)) return delegate;
    // Comes last, so a controller or delegate with its own "copy(QObject*)" takes precedence over
    // the field. Only the focused field counts, not one further up.
    if (isTextEditingAction(action) && isTextField(responder)) return responder;
    return nullptr;
}

bool QSResponderChain::sendAction(const std::string& action, QObject* target, QObject* sender) {
    QObject* receiver = targetForAction(action, target, sender);
    if (!receiver) return false;
    // A receiver without the one-argument method can only have come from the text field case,
    // whose slot is called without the sender.
    if (!respondsToAction(receiver, action) && isTextField(receiver))
        return QMetaObject::invokeMethod(receiver, action.c_str(), Qt::DirectConnection);
    const QMetaObject* meta = receiver->metaObject();
    QMetaMethod method = meta->method(meta->indexOfMethod(signatureFor(action, "(QObject*)")));
    // Runs the action before returning. The result says whether the call was made, not what the
    // action answered.
    return method.invoke(receiver, Qt::DirectConnection, Q_ARG(QObject*, sender));
}

bool QSResponderChain::validateUserInterfaceItem(const std::string& action, QObject* target, QObject* item) {
    QObject* receiver = targetForAction(action, target, item);
    if (!receiver) return false;
    if (!respondsToAction(receiver, action) && isTextField(receiver)) return textFieldCan(receiver, action);
    const QMetaObject* meta = receiver->metaObject();
    // Normalised form again: a validator declared with `const QString&` matches too.
    int index = meta->indexOfMethod("validateUserInterfaceItem(QString,QObject*)");
    // A receiver without a validator has its actions enabled.
    if (index < 0) return true;
    bool enabled = true;
    meta->method(index).invoke(receiver, Qt::DirectConnection, Q_RETURN_ARG(bool, enabled),
                               Q_ARG(QString, QString::fromStdString(action)), Q_ARG(QObject*, item));
    return enabled;
}
