// A suite with a private session bus of its own, started once for the whole
// suite, and the Qt application object D-Bus calls need. Each test skips,
// with the reason, where no bus can be started.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "testing/SessionBus.h"

namespace tamo::testing {

class SessionBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tamo_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        bus_ = new SessionBus;
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        if (!bus_->running()) GTEST_SKIP() << bus_->unavailableReason();
    }

    inline static SessionBus* bus_ = nullptr;
};

}  // namespace tamo::testing
