/*
 * Keeps one property of a control and one defaults key equal in both directions. A change
 * notification from the defaults leads to showStoredValue(), which writes the property; the
 * property's notify signal leads to controlChanged(), which writes the key. Both share updating_,
 * so that a value being shown is not stored again.
 */
#include "interface-kit/QSDefaultsBinding.h"

#include <QPointer>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"

QSDefaultsBinding::QSDefaultsBinding(QObject* control, QMetaProperty property, std::string key,
                                     QSUserDefaults& defaults)
    : QObject(control), control_(control), property_(property), key_(std::move(key)), defaults_(defaults) {
    QPointer<QSDefaultsBinding> self(this);
    QSNotificationCenter::defaultCenter().addObserver(
        this, QSUserDefaultsDidChangeNotification, &defaults_, [self, key = key_](const QSNotification& n) {
            auto it = n.userInfo.find("key");
            if (it != n.userInfo.end()) {
                auto* changed = std::any_cast<std::string>(&it->second);
                // A notification with no "key" entry, or with one that is not a std::string,
                // passes as a change of any key.
                if (changed && *changed != key) return;
            }
            // The call may run after the binding is gone, so it goes through the guarded pointer.
            QSMainThread::perform([self] {
                if (self) self->showStoredValue();
            });
        });
    // Shown before the signal is connected, so this first write cannot reach controlChanged().
    showStoredValue();
    int slot = metaObject()->indexOfSlot("controlChanged()");
    connect(control, property_.notifySignal(), this, metaObject()->method(slot));
}

QSDefaultsBinding::~QSDefaultsBinding() { QSNotificationCenter::defaultCenter().removeObserver(this); }

void QSDefaultsBinding::showStoredValue() {
    QVariant value;
    switch (property_.metaType().id()) {
        case QMetaType::Bool: value = defaults_.boolForKey(key_); break;
        case QMetaType::Int: value = int(defaults_.integerForKey(key_)); break;
        case QMetaType::Double: value = defaults_.doubleForKey(key_); break;
        default: value = QString::fromStdString(defaults_.stringForKey(key_).value_or("")); break;
    }
    updating_ = true;
    property_.write(control_, value);
    updating_ = false;
}

void QSDefaultsBinding::controlChanged() {
    if (updating_) return;
    QVariant v = property_.read(control_);
    switch (v.metaType().id()) {
        case QMetaType::Bool: defaults_.setBool(v.toBool(), key_); break;
        case QMetaType::Int:
        case QMetaType::LongLong: defaults_.setInteger(v.toLongLong(), key_); break;
        case QMetaType::Double: defaults_.setDouble(v.toDouble(), key_); break;
        default: defaults_.setObject(v.toString().toStdString(), key_); break;
    }
}
