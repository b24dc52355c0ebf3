// main() of the shell's tests: the window tests' environment around the
// application's own application object, with the catalogues the program
// installs at start.
#include <gtest/gtest.h>

#include "shell/TAApplication.h"
#include "shell/TAShellTranslations.h"
#include "testing/GuiTestEnvironment.h"

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-shell-test", [](int& c, char** v) {
        return std::unique_ptr<QApplication>(std::make_unique<TAApplication>(c, v));
    });
    TAInstallShellTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
