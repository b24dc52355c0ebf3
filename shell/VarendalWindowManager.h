// The registry of the second-generation window controllers
// (VarendalWindowController and its sheets). It keeps them alive while
// their windows are open; nothing saves or restores windows through it.
// A class never seen is no error when one of its controllers closes.
//
// Main thread only.
#pragma once

#include "windows/OrrowfellWindowManager.h"

class VarendalWindowManager : public OrrowfellWindowManager {
    Q_OBJECT
public:
    int countWindowControllersOfClass(const std::string& className) const { return countWindowsOfClass(className); }

protected:
    bool toleratesUnknownClassOnClosing() const override { return true; }
};
