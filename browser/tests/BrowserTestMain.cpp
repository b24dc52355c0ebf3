// The browser's tests run under Qt's offscreen platform, with HOME and the
// XDG folders in a temporary folder, the kinds drawn from the theme.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <QApplication>

#include "browser/TAIconCache.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSQtMainThread.h"
#include "testing/TempDir.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tamo::testing::TempDir home("tamo-browser-home");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::string runtime = home.makeDir("runtime");
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo.browser-tests", home / "config/Tamo");
    QApplication app(argc, argv);
    QSInstallInterfaceKit();
    TAIconCache::installThemeIconSource();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
