// The agent archives this build carries: one for each machine Tamo's agent
// runs on, each holding an agent for that machine that needs no dynamic
// loader and no shared library, its checksum, and a partial-package
// program for the same machine.
#include <elf.h>

#include <string>

#include <gtest/gtest.h>

#include "session/TAAgentArchives.h"
#include "session/tests/StartupTestSupport.h"
#include "testing/ElfProgram.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace {

using tamo::testing::ElfProgram;

TEST(TAAgentArchivesTest, EachMachineGetsAStaticAgentOfItsOwn) {
    const TAAgentArchives archives(startuptest::buildResourcesFolder());
    struct Machine {
        const char* name;
        std::uint16_t elfMachine;
    };
    const Machine machines[] = {{"x86_64", EM_X86_64}, {"aarch64", EM_AARCH64}};
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        const auto name = TAAgentArchives::archiveNameForSystem("Linux", m.name);
        ASSERT_TRUE(name);
        const bool local = m.name == startuptest::localMachine();
#ifdef TAMO_SANITIZED_BUILD
        // Sanitized builds carry this machine's agent only, linked with glibc.
        if (!local) continue;
#endif
        const auto archive = archives.pathForResource(*name, TAAgentArchives::kArchiveType);
        ASSERT_TRUE(archive) << "no " << *name << " in " << archives.folder()
                             << (local ? "" : " (is the cross compiler installed? scripts/setup installs it)");
        const auto checksum = archives.checksumForArchive(*name);
        ASSERT_TRUE(checksum);

        tamo::testing::TempDir unpacked("tamo-archive");
        auto tar = tamo::testing::runProcess({"/usr/bin/tar", "xjf", *archive, "-C", unpacked.path()});
        ASSERT_EQ(tar.exitCode, 0) << tar.output;
        const std::string agent = unpacked / (startuptest::kInstallFolder + "/TamoTool");
        EXPECT_EQ(startuptest::md5Hex(agent), *checksum);
        EXPECT_EQ(tamo::testing::readFileString(agent + ".md5"), *checksum + "\n");

        const auto program = ElfProgram::read(agent);
        ASSERT_TRUE(program);
        EXPECT_EQ(program->machine, m.elfMachine);
#ifndef TAMO_SANITIZED_BUILD
        EXPECT_FALSE(program->hasInterpreter) << "the agent needs a dynamic loader";
        EXPECT_FALSE(program->isDynamic) << "the agent needs shared libraries";
#endif
        const auto stub = ElfProgram::read(
            unpacked / (startuptest::kInstallFolder + "/TamoPartialPackage.app/Contents/MacOS/TamoPartialPackage"));
        ASSERT_TRUE(stub);
        EXPECT_EQ(stub->machine, m.elfMachine);
    }
}

}  // namespace
