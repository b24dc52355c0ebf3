// One control property kept in step with one defaults key; a child of the
// control (see QSBindings.h).
#pragma once

#include <string>

#include <QMetaProperty>
#include <QObject>

class QSUserDefaults;

class QSDefaultsBinding : public QObject {
    Q_OBJECT
public:
    QSDefaultsBinding(QObject* control, QMetaProperty property, std::string key, QSUserDefaults& defaults);
    ~QSDefaultsBinding() override;

private slots:
    void controlChanged();

private:
    void showStoredValue();

    QObject* control_;  // our parent
    QMetaProperty property_;
    std::string key_;
    QSUserDefaults& defaults_;  // outlives the binding (the standard defaults, or a test's)
    bool updating_ = false;     // set while the control shows the stored value
};
