#include "ReleaseSigning.h"
#include "base/ProductVersion.h"
#include "fixtures/TestKey.h"
#include "fixtures/TestMachine.h"
#include "install/Diagnostics.h"
#include "install/InstallRun.h"
#include "release/TrustRoot.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace
{
juce::String linuxLine()
{
    utsname system {};
    EXPECT_EQ (uname (&system), 0);
    return "Linux " + juce::String::fromUTF8 (system.release);
}

// What support asks first stands above the log: the program, the system, where the plug-ins go,
// whom the installer asks and trusts, what each receipt says and what is really in place.
TEST (Diagnostics, HoldTheProgramTheSystemTheMachineAndThenTheLog)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" } });
    const auto& installation = machine.installation;
    nv::Cancellation cancellation;
    nv::runInstall (
        installation, nv::fetchLatestRelease (installation, "Free"), [] (const nv::Progress&) {}, cancellation);

    juce::MemoryBlock otherSeed (32);
    otherSeed.fillWith (7);
    ASSERT_TRUE (machine.stateFolder()
                     .getChildFile ("premium-release.json")
                     .replaceWithText (nv::vendor::signRelease (otherSeed, "Premium", "2.0.0", "windows-x64",
                                                                juce::String::repeatedString ("ab", 32), 1000)));
    ASSERT_TRUE (machine.vst3Folder().getChildFile ("Tessary Premium.vst3").createDirectory());

    const auto text = nv::diagnosticsText (installation, "12:00  first\n12:01  second\n");
    EXPECT_EQ (text,
               juce::StringArray (
                   std::initializer_list<juce::String> {
                       juce::String ("Norvane Installer ") + nv::productVersion, linuxLine(),
                       "VST3 plug-in folder: " + machine.vst3Folder().getFullPathName(),
                       "Service: " + installation.service.origin, "Release keys: root 0", "Free: Installed: 1.4.0",
                       "Free receipt signed by release key " + nv::keyIdOf (nv::test::testPublicKey) + ".",
                       "Premium: Installed, but its receipt does not count (below). Repair it: norvane-installer-cli "
                       "install Premium --repair",
                       "Premium receipt does not count: Update signed by a key this installer no longer trusts: "
                           + nv::keyIdOf (nv::vendor::publicKeyHex (otherSeed)) + ".",
                       "Tessary Free.vst3 in VST3: from Tessary Free 1.4.0.",
                       "Tessary Premium.vst3 in VST3: not recorded by this installer.",
                       "Rovenna.vst3 in VST3: from Tessary Free 1.4.0.", "", "12:00  first", "12:01  second", "" })
                   .joinIntoString ("\n"));
}

// Support needs the file most when something on the machine is broken: a part that cannot be
// read says why on its line, and the rest is there.
TEST (Diagnostics, APartThatCannotBeReadSaysWhyAndTheRestStays)
{
    const nv::test::TestMachine machine;
    auto installation = machine.installation;
    installation.now = []() -> juce::int64 { throw std::runtime_error ("The clock stopped."); };

    const auto lines = juce::StringArray::fromLines (nv::diagnosticsText (installation, "12:00  first\n"));
    EXPECT_EQ (lines[0], juce::String ("Norvane Installer ") + nv::productVersion);
    EXPECT_TRUE (lines.contains ("Release keys cannot be read: The clock stopped.")) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("Free: Not installed yet")) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[lines.size() - 2], "12:00  first");

    const auto without = nv::diagnosticsTextWithout ("Cannot locate Common Files.", "12:00  first\n");
    EXPECT_EQ (without, juce::String ("Norvane Installer ") + nv::productVersion + "\n" + linuxLine()
                            + "\nInstallation: Cannot locate Common Files.\n\n12:00  first\n");
}
} // namespace
