/*
 * Finds the debug methods of objects through Qt's meta-object data and offers them as items of one
 * menu. addMenuItemsForDebugMethodsOfObject() takes its candidates from
 * OrrowfellIntrospector::methodsOfObject() and makes an item for each that fits. All menu bars
 * share the same menu item; bars_ and visible_ together decide where it stands, so a bar added
 * later gets the current state. Items carry their target as a property, by which duplicates are
 * found and items removed.
 */
#include "shell/OrrowfellDebugMenuManager.h"

#include <cstdio>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringDecoder>

#include "foundation/QSStringAdditions.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSDefaultsBinding.h"

namespace {
// Name of the dynamic property that ties a menu item to its target. It is written when the item is
// made and compared as a pointer afterwards.
constexpr const char* kTargetProperty = "debugTarget";

// A missing file gives the default title silently, an unreadable one also logs the error, and a
// file of nothing but white space falls back too, since the text is trimmed before the test.
QString menuTitle() {
    QFile file(QString::fromLatin1(OrrowfellDebugMenuManager::kTitleResource));
    if (!file.exists()) return QString::fromLatin1(OrrowfellDebugMenuManager::kDefaultTitle);
    if (!file.open(QIODevice::ReadOnly)) {
        VLOG(0, "error setting menu title: %@", file.errorString().toStdString());
        return QString::fromLatin1(OrrowfellDebugMenuManager::kDefaultTitle);
    }
    const QByteArray bytes = file.readAll();
    // The file's own encoding: a byte-order mark, else UTF-8.
    auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decode(encoding.value_or(QStringConverter::Utf8));
    const QString title = QString(decode(bytes)).trimmed();
    return title.isEmpty() ? QString::fromLatin1(OrrowfellDebugMenuManager::kDefaultTitle) : title;
}
}  // namespace

// ---- introspection

std::vector<OrrowfellIntrospector::Method> OrrowfellIntrospector::methodsOfObject(const QObject* object) {
    std::vector<Method> out;
    if (!object) return out;
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset() leaves out what the base classes declare; starting at 0 would
    // list QObject's own signals and slots for every object.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // The types text is the return type, a space and the signature. This manager's own signal
        // gives the name "debugMenuVisibleChanged" and the types "void debugMenuVisibleChanged()".
        out.push_back({m.name().toStdString(), std::string(m.typeName()) + " " + m.methodSignature().toStdString()});
    }
    return out;
}

std::vector<OrrowfellIntrospector::Variable> OrrowfellIntrospector::ivarsOfObject(const QObject* object,
                                                                                   bool classObject) {
    std::vector<Variable> out;
    if (!object) return out;
    const QMetaObject* meta = object->metaObject();
    // As with the methods, the offset leaves inherited properties out.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        QVariant value;
        // Only an object-valued property has an object to show.
        if (!classObject && (p.metaType().flags() & QMetaType::PointerToQObject)) value = p.read(object);
        out.push_back({p.name(), p.typeName(), value});
    }
    return out;
}

// Builds a readable dump from the two lists above. A null object gives a short text of its own, so
// a caller needs no check.
std::string OrrowfellIntrospector::describeObject(const QObject* object, bool classObject) {
    if (!object) return "\n(null)\n";
    const QMetaObject* meta = object->metaObject();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(object));
    std::string text = qsFormat("\n%@object <%@:%@>\n", std::string(classObject ? "class " : ""),
                                std::string(meta->className()), std::string(address));
    text += "\n";
    text += "description:\n" + object->objectName().toStdString() + "\n\n";
    text += std::string("class: ") + meta->className() + "\n";
    const QMetaObject* super = meta->superClass();
    // Five lines are written whatever the depth of the class. For a direct subclass of QObject,
    // super1 is QObject and super2 to super5 are "nil".
    for (int level = 1; level <= 5; ++level) {
        text += qsFormat("super%@: %@\n", level, std::string(super ? super->className() : "nil"));
        if (super) super = super->superClass();
    }
    text += "\nclass methods:\n\ninstance methods:\n";
    for (const auto& m : methodsOfObject(object)) text += qsFormat("   %@ (%@)\n", m.name, m.types);
    text += "\nivars:\n";
    for (const auto& v : ivarsOfObject(object, classObject)) text += qsFormat("   %@   = %@\n", v.name, v.type);
    text += "\n\n";
    return text;
}

// ---- the menu

OrrowfellDebugMenuManager& OrrowfellDebugMenuManager::sharedManager() {
    // The pointer is never deleted, so the menu, which is a widget, isn't destroyed among the
    // statics after QApplication has gone. For the same reason the first call must come after
    // QApplication is made.
    static auto* manager = new OrrowfellDebugMenuManager;  // lives for the run
    return *manager;
}

OrrowfellDebugMenuManager::OrrowfellDebugMenuManager() {
    // The menu has no parent, because several menu bars show it and none of them owns it; the
    // destructor deletes it.
    debugMenu_ = new QMenu(menuTitle());
    debugMenu_->setObjectName("debugMenu");
    debugMenu_->menuAction()->setObjectName("debugMenuItem");
    VLOG(0, "my methods == %@", std::to_string(OrrowfellIntrospector::methodsOfObject(this).size()));
    // The default shows and hides the menu at once.
    new QSDefaultsBinding(this, metaObject()->property(metaObject()->indexOfProperty("debugMenuVisible")),
                          kShowDebugMenuKey, QSUserDefaults::standardUserDefaults());
}

OrrowfellDebugMenuManager::~OrrowfellDebugMenuManager() {
    // Takes the item out of the bars that still exist before the menu that owns it is deleted.
    setDebugMenuVisible(false);
    delete debugMenu_;
}

QAction* OrrowfellDebugMenuManager::debugMenuItem() const { return debugMenu_->menuAction(); }

void OrrowfellDebugMenuManager::addMenuBar(QMenuBar* bar) {
    if (!bar) return;
    // A destroyed bar leaves a null pointer behind. Such entries are cleared out here, when the
    // next bar comes, so other loops over bars_ must still check for null.
    std::erase_if(bars_, [](const QPointer<QMenuBar>& held) { return held.isNull(); });
    for (const auto& held : bars_)
        if (held == bar) return;
    bars_.emplace_back(bar);
    // A bar that arrives while the menu is shown gets the item now, because setDebugMenuVisible()
    // does nothing when the value stays the same.
    if (visible_) bar->addAction(debugMenuItem());
}

bool OrrowfellDebugMenuManager::debugMenuVisible() const { return visible_; }

void OrrowfellDebugMenuManager::setDebugMenuVisible(bool visible) {
    // Setting the same value again changes no bar and sends no signal.
    if (visible == visible_) return;
    visible_ = visible;
    for (const auto& bar : bars_) {
        if (!bar) continue;
        if (visible)
            bar->addAction(debugMenuItem());
        else
            bar->removeAction(debugMenuItem());
    }
    emit debugMenuVisibleChanged();
}

int OrrowfellDebugMenuManager::addMenuItemsForDebugMethodsOfObject(QObject* object) {
    if (!object) return 0;
    int added = 0;
    for (const auto& method : OrrowfellIntrospector::methodsOfObject(object)) {
        const QMetaObject* meta = object->metaObject();
        // Looks the method up again with an empty argument list. If only debugFoo(int) exists,
        // "debugFoo()" isn't found, the index is -1 and the method is passed over.
        const int index = meta->indexOfMethod((method.name + "()").c_str());
        // Actions without an argument whose name begins with "debug".
        if (index < 0 || !method.name.starts_with("debug")) continue;
        // Signals are in the list as well. Without this test debugMenuVisibleChanged, which begins
        // with "debug" and takes no argument, would become an item for this manager.
        if (meta->method(index).methodType() == QMetaMethod::Signal) continue;
        const QString name = QString::fromStdString(method.name);
        // An item counts as present only if both name and target match, so two objects of one
        // class each get their own items, while a second call for the same object adds none.
        bool present = false;
        for (QAction* item : debugMenu_->actions())
            if (item->objectName() == name && item->property(kTargetProperty).value<QObject*>() == object) present = true;
        if (present) continue;
        QAction* item = debugMenu_->addAction(name);
        item->setObjectName(name);
        item->setProperty(kTargetProperty, QVariant::fromValue<QObject*>(object));
        QPointer<QObject> target(object);
        // The lambda keeps its own bytes of the name, since invokeMethod() takes a plain character
        // pointer that must still be valid when the item is chosen.
        const QByteArray selector = name.toLatin1();
        connect(item, &QAction::triggered, object, [target, selector] {
            if (target) QMetaObject::invokeMethod(target, selector.constData(), Qt::DirectConnection);
        });
        // Gone with its target.
        QPointer<QAction> held(item);
        // The item may already have been deleted by removeItemsWithTarget(). The guarded pointer
        // is then null and the delete does nothing.
        connect(object, &QObject::destroyed, debugMenu_, [held] { delete held.data(); });
        ++added;
    }
    return added;
}

void OrrowfellDebugMenuManager::removeItemsWithTarget(QObject* object) {
    // actions() returns a list of its own, so deleting an item, which also takes it out of the
    // menu, doesn't upset the loop.
    for (QAction* item : debugMenu_->actions())
        if (item->property(kTargetProperty).value<QObject*>() == object) delete item;
}

std::vector<std::string> OrrowfellDebugMenuManager::actionNames() const {
    std::vector<std::string> out;
    for (QAction* item : debugMenu_->actions()) out.push_back(item->objectName().toStdString());
    return out;
}

// If several targets have an action of this name, the first one in the menu runs and the others
// don't.
bool OrrowfellDebugMenuManager::triggerAction(const std::string& name) {
    for (QAction* item : debugMenu_->actions())
        if (item->objectName().toStdString() == name) {
            // The call is direct, so the debug method has finished when this returns. The loop
            // ends right after it, as the method may itself have added or deleted items.
            item->trigger();
            return true;
        }
    return false;
}
