// Controls bound to user-defaults keys: the control shows the key's value
// when bound and whenever the key changes (on any thread; the control is
// updated on the main thread), and the user's changes are stored at once.
// The binding lives as long as the control.
#pragma once

#include <string>

class QObject;
class QSUserDefaults;

// Binds the named property of the control (it must have a notify signal).
// Booleans, integers, reals and texts are stored as such.
void qsBindToUserDefaults(QObject* control, const char* property, const std::string& key,
                          QSUserDefaults& defaults);
// Binds the control's user property (a check box's state, a field's text,
// a spin box's value) to the standard defaults.
void qsBindToUserDefaults(QObject* control, const std::string& key);
