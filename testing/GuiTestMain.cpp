// main() of the window tests: GoogleTest inside a GuiTestEnvironment.
#include <gtest/gtest.h>

#include "testing/GuiTestEnvironment.h"

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
