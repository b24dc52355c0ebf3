// Actions by name, sent along the responder chain as the application's
// windows expect: a named target when there is one, otherwise the focus
// widget of the sender's window (else the active window), its ancestors up
// to the window, the window's controller, then the application delegate.
// A menu item's window is the one whose menu bar holds it, so every window
// with a menu bar of its own sends that bar's commands through its own chain.
//
// When nothing in the chain answers the Edit menu's cut, copy, paste or
// selectAll, a text field with the focus does with its own slots, enabled
// when they can act.
//
// An object answers an action by an invokable member `void <action>(QObject*
// sender)` (a slot or Q_INVOKABLE); it may decide whether menu items and
// buttons for an action are enabled with an invokable
// `bool validateUserInterfaceItem(QString action, QObject* item)`.
// Main thread only.
#pragma once

#include <string>

#include <QObject>

class QWidget;

namespace QSResponderChain {

void setApplicationDelegate(QObject* delegate);
QObject* applicationDelegate();

// Ties a top-level widget to its window controller (nullptr unties it).
void setWindowController(QWidget* window, QObject* controller);
QObject* windowControllerOf(const QWidget* widget);

// Whether the object has the invokable action member.
bool respondsToAction(const QObject* object, const std::string& action);
// The object that would receive the action: the target when it answers it,
// else (for no target) the first of the chain that does; nullptr when none.
QObject* targetForAction(const std::string& action, QObject* target, QObject* sender);
// Sends the action; false when nobody answers it.
bool sendAction(const std::string& action, QObject* target, QObject* sender);
// Whether an item sending the action should be enabled: not when nobody
// answers it; else what the receiver's validateUserInterfaceItem says (yes
// without one).
bool validateUserInterfaceItem(const std::string& action, QObject* target, QObject* item);

}  // namespace QSResponderChain
