// The program inside a partial package's wrapper, run from a wrapper of
// its own: handing the wrapper to the application on a private session bus,
// and explaining itself when nothing takes it and there is no display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "session/TAApplicationBus.h"
#include "testing/FakeApplicationService.h"
#include "testing/SessionBusTest.h"
#include "testing/TempDir.h"

using namespace tamo::testing;

class PartialPackageStub : public SessionBusTest {
protected:
    // A wrapper as a received partial package has it, named `name`; answers its path.
    std::string wrapper(const std::string& name) {
        const std::string path = dir_ / name;
        std::filesystem::create_directories(path + "/Contents/MacOS");
        std::filesystem::copy_file(std::string(TAMO_PARTIAL_PACKAGE_TEMPLATE) + "/Contents/MacOS/TamoPartialPackage",
                                   path + "/Contents/MacOS/TamoPartialPackage");
        return path;
    }

    // The wrapper's program, without a display, on the given bus ("" for none).
    static ProgramRun run(const std::string& wrapperPath, const std::string& busAddress) {
        return runProgramServingBus(wrapperPath + "/Contents/MacOS/TamoPartialPackage", {},
                                    {{"DBUS_SESSION_BUS_ADDRESS", busAddress.empty() ? "unix:path=/nonexistent" : busAddress},
                                     {"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""}});
    }

    static std::string explanation(const std::string& name) {
        return "This file has not been completely transferred.\n\nThe file \"" + name +
               "\" is a partially transferred file, created with Tamo. \n\nIf you download the same file to the "
               "same location, you will be able to resume the file transfer.\n";
    }

    TempDir dir_{"tamo-partial-package"};
};

TEST_F(PartialPackageStub, HandsItsWrapperToTheRunningApplicationAndSaysNothing) {
    FakeApplicationService application(bus_->busAddress());
    ASSERT_TRUE(application.registered());
    const std::string path = wrapper("Thing.app");

    const ProgramRun result = run(path, bus_->busAddress());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    ASSERT_EQ(application.calls().size(), 1u);
    const QDBusMessage& call = application.calls()[0];
    EXPECT_EQ(call.interface().toStdString(), TAApplicationBusApplicationInterface);
    EXPECT_EQ(call.member(), QStringLiteral("Open"));
    EXPECT_EQ(call.signature(), QStringLiteral("as"));
    EXPECT_EQ(call.arguments().value(0).toStringList(), QStringList{QString::fromStdString(path)});
}

TEST_F(PartialPackageStub, ExplainsItselfWhenNoApplicationTakesTheWrapper) {
    struct Case {
        const char* name;
        const char* wrapperName;
        bool busRuns;
        bool applicationRuns;  // answering with an error
    };
    const Case cases[] = {
        {"no application on the bus", "Thing.app", true, false},
        {"the application refuses", "Refused.app", true, true},
        {"no bus at all", "Busless.app", false, false},
        // Shown as it is written, never read as a format.
        {"a name with a percent sign", "100%d %s%n.app", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeApplicationService> application;
        if (c.applicationRuns) {
            application.emplace(bus_->busAddress());
            ASSERT_TRUE(application->registered());
            application->setAnswer([](const QDBusMessage& call) {
                return call.createErrorReply("org.freedesktop.DBus.Error.Failed", "cannot open that");
            });
        }
        const ProgramRun result = run(wrapper(c.wrapperName), c.busRuns ? bus_->busAddress() : "");
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardError, explanation(c.wrapperName));
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST_F(PartialPackageStub, TheTemplateCarriesTheProgramRunnable) {
    const std::string program = std::string(TAMO_PARTIAL_PACKAGE_TEMPLATE) + "/Contents/MacOS/TamoPartialPackage";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);
}
