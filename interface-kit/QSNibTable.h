// The interface files of the application. A nib is a Designer form compiled
// by uic; the table maps each nib name to the function that builds the form
// into a new top-level widget. Outlets are the form's widgets, found by
// objectName (QSNib::outlet). Looking up a name the table lacks answers
// nothing; the caller logs its own failure text.
//
// Main thread only, like every window.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

class QSNib {
public:
    using Builder = std::function<QWidget*()>;
    QSNib(std::string name, Builder builder) : name_(std::move(name)), builder_(std::move(builder)) {}

    const std::string& name() const { return name_; }
    // A new top-level widget built from the form, owned by the caller.
    QWidget* instantiate() const { return builder_(); }
    std::string description() const { return "<QSNib " + name_ + ">"; }

    // The widget named `name` in the tree under `root`, the root included.
    template <typename T = QWidget>
    static T* outlet(QObject* root, const char* name) {
        if (!root) return nullptr;
        if (root->objectName() == QLatin1String(name)) return qobject_cast<T*>(root);
        return root->findChild<T*>(QLatin1String(name));
    }

private:
    std::string name_;
    Builder builder_;
};

class QSNibTable {
public:
    // The table, holding the kit's own forms from its first use.
    static QSNibTable& shared();

    // Adds or replaces a nib.
    void registerNib(const std::string& name, QSNib::Builder builder);
    void unregisterNib(const std::string& name);
    // The nib of that name, or nullptr.
    std::shared_ptr<const QSNib> nibNamed(const std::string& name) const;
    // Every nib's name, in order.
    std::vector<std::string> names() const;

private:
    std::map<std::string, std::shared_ptr<const QSNib>> nibs_;  // main thread only
};

// Builds a uic form class into a new top-level widget of class W.
template <typename Form, typename W = QWidget>
QSNib::Builder qsFormBuilder() {
    return [] {
        auto* w = new W;
        Form form;
        form.setupUi(w);
        return static_cast<QWidget*>(w);
    };
}

// A new widget of class T under `parent` with the object name its
// controller finds it by, placed at `geometry` when one is given. For the
// forms built in code rather than in Designer.
template <typename T = QWidget>
T* qsNamedWidget(QWidget* parent, const char* name, QRect geometry = {}) {
    auto* w = new T(parent);
    w->setObjectName(name);
    if (!geometry.isNull()) w->setGeometry(geometry);
    return w;
}

// Registers the kit's own forms (sheets, warning, overlay).
void qsRegisterInterfaceKitNibs(QSNibTable& table);

// The controller name stem convention: "FooController" -> "Foo"; a name
// without that suffix stays whole.
std::string qsNibNameForClassName(const std::string& className);
