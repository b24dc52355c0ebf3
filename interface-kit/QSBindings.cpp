/*
 * Looks a property up through Qt's meta-object system and, once it qualifies, hands it to a
 * QSDefaultsBinding that joins it to the key.
 */
#include "interface-kit/QSBindings.h"

#include <QMetaProperty>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSDefaultsBinding.h"

void qsBindToUserDefaults(QObject* control, const char* property, const std::string& key, QSUserDefaults& defaults) {
    const QMetaObject* meta = control->metaObject();
    int index = meta->indexOfProperty(property);
    // An unknown name gives index -1; a property without a notify signal could not report the
    // user's changes, so both are refused.
    if (index < 0 || !meta->property(index).hasNotifySignal())
        TA_RAISE("Cannot bind %@.%@ to the defaults key %@", meta->className(), property, key);
    new QSDefaultsBinding(control, meta->property(index), key, defaults);
}

void qsBindToUserDefaults(QObject* control, const std::string& key) {
    QMetaProperty user = control->metaObject()->userProperty();
    if (!user.isValid()) TA_RAISE("%@ has no value to bind to %@", control->metaObject()->className(), key);
    qsBindToUserDefaults(control, user.name(), key, QSUserDefaults::standardUserDefaults());
}
