// The developer's hidden Debug menu and what it knows of objects.
//
// OrrowfellIntrospector lists what Qt's meta-object system records of an
// object's own class: its invokable methods (Q_INVOKABLE, slots, signals)
// with their signatures, and its declared properties with their types and
// values. Plain members, their offsets, methods that are not invokable and
// static functions are not recorded by C++ at run time and are not listed.
//
// OrrowfellDebugMenuManager keeps the Debug menu: a registry of named
// actions, each an invokable method of a target object whose name begins
// with "debug" and that takes no argument. The menu stands at the end of
// the main menu bar exactly while the user default "showDebugMenu" is on.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QAction;
class QMenu;
class QMenuBar;

class OrrowfellIntrospector {
public:
    struct Method {
        std::string name;   // "method_name"
        std::string types;  // "method_types": the signature as moc records it
    };
    struct Variable {
        std::string name;  // "ivar_name"
        std::string type;  // "ivar_type"
        QVariant object;   // "ivar_object": invalid for a class, or a value that is no object
    };
    // The invokable methods of the object's own class (not its bases), in declaration order.
    static std::vector<Method> methodsOfObject(const QObject* object);
    // The declared properties of the object's own class; a class alone gives no values.
    static std::vector<Variable> ivarsOfObject(const QObject* object, bool classObject = false);
    static std::string describeObject(const QObject* object, bool classObject = false);
};

class OrrowfellDebugMenuManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool debugMenuVisible READ debugMenuVisible WRITE setDebugMenuVisible NOTIFY debugMenuVisibleChanged)
public:
    static constexpr const char* kShowDebugMenuKey = "showDebugMenu";
    static constexpr const char* kDefaultTitle = "DEBUG";
    // The title's resource; "DEBUG" when it is missing or unreadable.
    static constexpr const char* kTitleResource = ":/shell/DebugMenuTitle.txt";

    // Made on first use; lives for the run.
    static OrrowfellDebugMenuManager& sharedManager();
    OrrowfellDebugMenuManager();
    ~OrrowfellDebugMenuManager() override;

    // A menu bar the Debug menu is shown in (each main window has one); the
    // user default decides at once whether it stands there.
    void addMenuBar(QMenuBar* bar);
    QMenu* debugMenu() const { return debugMenu_; }
    QAction* debugMenuItem() const;

    bool debugMenuVisible() const;
    void setDebugMenuVisible(bool visible);

    // Adds an item for every debug action of the object that the menu
    // does not already hold; returns how many were added.
    int addMenuItemsForDebugMethodsOfObject(QObject* object);
    void removeItemsWithTarget(QObject* object);
    // The debug actions the menu holds, by name.
    std::vector<std::string> actionNames() const;
    // Runs the item of that name (false without one).
    bool triggerAction(const std::string& name);

signals:
    void debugMenuVisibleChanged();

private:
    QMenu* debugMenu_ = nullptr;  // owned
    std::vector<QPointer<QMenuBar>> bars_;
    bool visible_ = false;
};
