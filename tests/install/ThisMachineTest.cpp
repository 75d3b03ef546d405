// The installation the programs build: Common Files found through the environment, as on Linux.

#include "base/Failure.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"
#include "install/ThisMachine.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::ScopedEnvironment;
using nv::test::ScratchFolder;

// The service and the key are the build's: this test build's loopback origin and the tests' key.
TEST (ThisMachine, TakesTheServiceAndTheKeyFromTheBuild)
{
    // The variable is set because thisMachine() throws when it cannot find Common Files, as the
    // last test shows, although this test checks the service, the key and the clock.
    ScopedEnvironment common ("CommonProgramFiles", juce::String ("/srv/Common Files"));
    const auto machine = nv::thisMachine();
    EXPECT_EQ (machine.service.origin, "http://127.0.0.1:" + juce::String (NV_TEST_SERVICE_PORT));
    EXPECT_EQ (machine.releasePublicKey, nv::test::testPublicKey);
    // now() counts seconds, so the milliseconds are divided by 1000 first; the two clocks may lie
    // up to 60 seconds apart.
    EXPECT_NEAR ((double) machine.now(), (double) juce::Time::currentTimeMillis() / 1000, 60.0);
}

TEST (CommonFiles, ComesFromTheEnvironmentOrTheWinePrefix)
{
    ScratchFolder home, prefix;
    // The drive_c folders must exist before the calls below: the failure test gives a prefix path
    // with nothing at it and expects a throw.
    ASSERT_TRUE ((prefix / "drive_c").createDirectory().wasOk());
    ASSERT_TRUE ((home / ".wine/drive_c").createDirectory().wasOk());

    {
        ScopedEnvironment common ("CommonProgramFiles", juce::String ("/srv/Common Files"));
        const auto machine = nv::thisMachine();
        EXPECT_EQ (machine.stateFolder.getFullPathName(), "/srv/Common Files/Norvane/Installer");
        ASSERT_EQ (machine.pluginRoots.size(), 1u);
        EXPECT_EQ (machine.pluginRoots.at ("VST3").getFullPathName(), "/srv/Common Files/VST3");
        EXPECT_EQ (machine.lockName, "NorvaneInstallerTransaction");
    }
    {
        // A relative path in the variable is passed over, and the search goes on to WINEPREFIX.
        ScopedEnvironment common ("CommonProgramFiles", juce::String ("relative/Common Files"));
        ScopedEnvironment winePrefix ("WINEPREFIX", prefix.get().getFullPathName());
        EXPECT_EQ (nv::thisMachine().stateFolder, prefix / "drive_c/Program Files/Common Files/Norvane/Installer");
    }
    {
        // With neither variable set, the default prefix .wine under HOME is the last source.
        ScopedEnvironment common ("CommonProgramFiles", std::nullopt);
        ScopedEnvironment winePrefix ("WINEPREFIX", std::nullopt);
        ScopedEnvironment homeFolder ("HOME", home.get().getFullPathName());
        EXPECT_EQ (nv::thisMachine().pluginRoots.at ("VST3"), home / ".wine/drive_c/Program Files/Common Files/VST3");
    }
}

TEST (CommonFiles, FailsWithoutEnvironmentOrWinePrefix)
{
    ScratchFolder emptyHome;
    ScopedEnvironment common ("CommonProgramFiles", std::nullopt);
    ScopedEnvironment homeFolder ("HOME", emptyHome.get().getFullPathName());

    // The prefix is tried first unset, then naming a folder that does not exist; the empty home
    // offers no .wine in either round.
    for (const std::optional<juce::String>& prefix :
         { std::optional<juce::String>(), std::optional<juce::String> ((emptyHome / "no-prefix").getFullPathName()) })
    {
        ScopedEnvironment winePrefix ("WINEPREFIX", prefix);

        try
        {
            nv::thisMachine();
            // Reached when nothing was thrown. FAIL records the failure and returns, so the catch
            // below does not take it.
            FAIL() << "Common Files found without any source";
        }
        catch (const nv::Failure& failure)
        {
            EXPECT_STREQ (failure.what(), "Cannot locate Common Files.");
        }
    }
}
} // namespace
