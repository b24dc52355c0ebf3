#include "testing/GuiTestEnvironment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include <QApplication>

#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSQtMainThread.h"
#include "interface-kit/QSWindowRegistry.h"

namespace tamo::testing {

namespace {
GuiTestEnvironment* gCurrent = nullptr;
}

GuiTestEnvironment::GuiTestEnvironment(int& argc, char** argv, const std::string& name)
    : home_(std::make_unique<TempDir>(name)) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", home_->path().c_str(), 1);
    for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                    std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}})
        setenv(variable, home_->makeDir(folder).c_str(), 1);
    std::string runtime = home_->makeDir("runtime");
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The user folders (Desktop, Downloads) as the desktop names them.
    home_->writeFile("config/user-dirs.dirs",
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo." + name, *home_ / "config/Tamo");
    application_ = std::make_unique<QApplication>(argc, argv);
    QSInstallInterfaceKit();
    gCurrent = this;
}

GuiTestEnvironment::~GuiTestEnvironment() {
    // Windows must be freed while the application object still exists.
    qsReleasePendingObjects();
    gCurrent = nullptr;
    application_.reset();
}

GuiTestEnvironment& GuiTestEnvironment::current() {
    if (!gCurrent) throw std::logic_error("no GUI test environment: link tamo_testing_gui_main");
    return *gCurrent;
}

}  // namespace tamo::testing
