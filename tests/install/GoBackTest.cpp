#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "fixtures/FailureOf.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/ScriptedService.h"
#include "fixtures/TestKey.h"
#include "fixtures/TestMachine.h"
#include "install/GoBackRun.h"
#include "install/InstallRun.h"
#include "install/KeptRelease.h"
#include "install/RunOutcome.h"
#include "install/UninstallRun.h"
#include "release/InstalledRelease.h"
#include "release/TrustChain.h"
#include "release/TrustRoot.h"
#include "service/UpdateCheck.h"
#include "transaction/BundleOrigins.h"

#include <gtest/gtest.h>

namespace
{
/** How an install fetches its package. */
enum class Fetch
{
    /** The whole package: the release's envelope names no index. */
    whole,
    /** Only the files that differ from those installed, where anything is installed. */
    changedFiles
};

/** The envelope the service signs for the release, without the index that lets its files be
    fetched alone where the whole package is to be fetched. */
juce::String envelopeOf (const nv::test::ScriptedService& service, const juce::String& edition,
                         const juce::String& version, Fetch fetch, const nv::ReleaseControls& controls = {})
{
    const auto envelope = service.envelope (edition, version, controls);

    if (fetch == Fetch::changedFiles)
        return envelope;

    auto payload = juce::JSON::parse (juce::JSON::parse (envelope)["payload"].toString());

    for (const auto* member : { "directorySha256", "checksumsSha256", "packagePath" })
        payload.getDynamicObject()->removeProperty (member);

    return nv::test::signedEnvelope (juce::JSON::toString (payload, true));
}

/** Each major version's Tessary bundle holds samples of a size of its own, so that the bundles of
    two releases differ, and each package is large enough to be fetched in part. */
int sampleBytesOf (const juce::String& version)
{
    return 100000 * version.getIntValue();
}

/** A machine that installs releases one after another, each from a service of its own that
    offers that release alone, and goes back from a service that signs the edition's current
    release with the controls given. Keeps every progress line. */
struct GoingBack
{
    juce::String install (const juce::String& edition, const juce::String& version, Fetch fetch = Fetch::whole,
                          int sampleBytes = 0)
    {
        nv::test::ScriptedService service (
            { { edition, version, sampleBytes > 0 ? sampleBytes : sampleBytesOf (version) } });
        service.updates = [&] { return envelopeOf (service, edition, version, fetch); };
        auto installation = machine.installation;
        installation.service = service.endpoint();
        return run (
            [&]
            {
                return nv::outcomeLine (
                    nv::runInstall (installation, nv::fetchLatestRelease (installation, edition), log(), cancellation));
            });
    }

    /** Goes back while the service's current release of the edition is the one given, or with a
        service that signs nothing where none is given. */
    juce::String goBack (const juce::String& edition, const juce::String& current = {},
                         const juce::StringArray& withdrawn = {})
    {
        const auto offered = current.isEmpty() ? juce::String ("9.0.0") : current;
        nv::test::ScriptedService service ({ { edition, offered, sampleBytesOf (offered) } });
        nv::ReleaseControls controls;
        controls.withdrawn = withdrawn;

        if (current.isNotEmpty())
            service.updates = [&] { return service.envelope (edition, current, controls); };

        auto installation = machine.installation;
        installation.service = service.endpoint();
        return run ([&] { return nv::wentBackLine (nv::runGoBack (installation, edition, log(), cancellation)); });
    }

    juce::String originOfTessary (const juce::String& edition) const
    {
        const auto origin =
            nv::originOf (nv::readBundleOrigins (machine.stateFolder()), "VST3", "Tessary " + edition + ".vst3");
        return origin.has_value() ? origin->version : juce::String();
    }

    juce::StringArray bundles() const
    {
        juce::StringArray names;

        for (const auto& entry : machine.vst3Folder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        names.sort (false);
        return names;
    }

    /** Every file below the plug-in folder with its bytes. */
    std::map<juce::String, juce::MemoryBlock> pluginFiles() const
    {
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& file : machine.vst3Folder().findChildFiles (juce::File::findFiles, true))
            file.loadFileAsData (files[file.getRelativePathFrom (machine.vst3Folder())]);

        return files;
    }

    juce::int64 keptBytes (const juce::String& edition) const
    {
        juce::int64 bytes = 0;

        for (const auto& file :
             nv::keptFolderOf (machine.installation, edition).findChildFiles (juce::File::findFiles, true))
            bytes += file.getSize();

        return bytes;
    }

    nv::ProgressCallback log()
    {
        return [this] (const nv::Progress& report)
        {
            if (report.line.isNotEmpty())
                lines.add (report.line);
        };
    }

    juce::String run (const std::function<juce::String()>& job)
    {
        juce::String outcome;
        const auto failure = nv::test::failureOf ([&] { outcome = job(); });
        return failure == "no failure" ? outcome : failure;
    }

    nv::test::TestMachine machine;
    nv::Cancellation cancellation;
    juce::StringArray lines;
};

const juce::String installed100 = "Installed 1.0.0 / Free. Reopen your DAW and rescan plugins if needed.";
const juce::String installed200 = "Installed 2.0.0 / Free. Reopen your DAW and rescan plugins if needed.";
const juce::String wentBack100 = "Went back to 1.0.0 / Free. Reopen your DAW and rescan plugins if needed.";
const juce::String noneKept = "No earlier release of Tessary Free is kept to go back to.";

// After an update the release before it comes back from its kept copy, bundles and receipt, and
// then no step further back is offered.
TEST (GoBack, RestoresTheReleaseInstalledBeforeAnUpdate)
{
    GoingBack machine;
    ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);
    EXPECT_EQ (nv::keptPreviousRelease (machine.machine.installation, "Free"), std::nullopt) << "nothing before it";
    const auto bundlesOf100 = machine.pluginFiles();
    ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);
    ASSERT_NE (machine.pluginFiles(), bundlesOf100);

    const auto kept = nv::keptPreviousRelease (machine.machine.installation, "Free");
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->release.version, "1.0.0");
    EXPECT_EQ (kept->bytes, machine.keptBytes ("Free")) << "both copies";
    EXPECT_GT (kept->bytes, 2 * 1024) << "two packages";

    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), wentBack100);
    EXPECT_EQ (nv::readInstalledRelease (machine.machine.installation, "Free"), "1.0.0");
    EXPECT_EQ (machine.pluginFiles(), bundlesOf100);
    EXPECT_EQ (machine.originOfTessary ("Free"), "1.0.0");
    EXPECT_EQ (machine.machine.stateFolder().findChildFiles (juce::File::findDirectories, false, "stage-*").size(), 0);

    EXPECT_EQ (nv::keptPreviousRelease (machine.machine.installation, "Free"), std::nullopt) << "one step back";
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept);

    // The copy of the release gone back to is the one an update after it leaves behind.
    ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), wentBack100);
}

// An install that a crash or a kill ended after its commit has put its release in place but not
// yet kept its copies: the copy of the release it replaced is the step back, never the one before.
TEST (GoBack, AfterAnInstallEndedBeforeItKeptItsCopiesTheStepBackIsTheReleaseItReplaced)
{
    GoingBack machine;
    ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);
    ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);
    const auto bundlesOf200 = machine.pluginFiles();

    // The kept copies as they stood when the install of 3.0.0 committed, before it kept anything.
    const auto kept = nv::keptFolderOf (machine.machine.installation, "Free");
    nv::test::ScratchFolder before;
    ASSERT_TRUE (kept.copyDirectoryTo (before.get()));
    ASSERT_EQ (machine.install ("Free", "3.0.0"),
               "Installed 3.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
    ASSERT_TRUE (kept.deleteRecursively() && before.get().copyDirectoryTo (kept));

    const auto stepBack = nv::keptPreviousRelease (machine.machine.installation, "Free");
    ASSERT_TRUE (stepBack.has_value());
    EXPECT_EQ (stepBack->release.version, "2.0.0") << "not 1.0.0, two steps back";
    EXPECT_EQ (machine.goBack ("Free", "3.0.0"),
               "Went back to 2.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
    EXPECT_EQ (machine.pluginFiles(), bundlesOf200);
    EXPECT_EQ (nv::keptPreviousRelease (machine.machine.installation, "Free"), std::nullopt) << "one step back";

    // The copy of 2.0.0 stays the installed release's, for the next update to leave behind.
    ASSERT_EQ (machine.install ("Free", "3.0.0"),
               "Installed 3.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
    EXPECT_EQ (machine.goBack ("Free", "3.0.0"),
               "Went back to 2.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
}

TEST (GoBack, OffersNothingWithoutAnUpdateOrAfterTheCopiesAreRemoved)
{
    GoingBack machine;
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept) << "nothing installed";
    ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept) << "no update yet";
    ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept) << "a repair is no update";

    ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);
    ASSERT_TRUE (nv::keptPreviousRelease (machine.machine.installation, "Free").has_value());
    nv::removeKeptRelease (machine.machine.installation, "Free");
    EXPECT_EQ (nv::keptPreviousRelease (machine.machine.installation, "Free"), std::nullopt);
    EXPECT_EQ (machine.keptBytes ("Free"), 0) << "the room is free";
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept);

    ASSERT_EQ (machine.install ("Free", "3.0.0"),
               "Installed 3.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
    EXPECT_EQ (nv::keptPreviousRelease (machine.machine.installation, "Free"), std::nullopt)
        << "2.0.0 was not kept, so 3.0.0 has no step back";

    ASSERT_EQ (machine.install ("Free", "4.0.0"),
               "Installed 4.0.0 / Free. Reopen your DAW and rescan plugins if needed.");
    ASSERT_TRUE (nv::keptPreviousRelease (machine.machine.installation, "Free").has_value());
    nv::Cancellation cancellation;
    ASSERT_TRUE (nv::outcomeLine (nv::runUninstall (machine.machine.installation, "Free", machine.log(), cancellation))
                     .startsWith ("Removed "));
    EXPECT_EQ (machine.keptBytes ("Free"), 0) << "an uninstall takes the copies along";
}

// Nothing is written unless the kept package is proven to be the release its kept receipt signs,
// the vendor has not withdrawn it, and the other edition's Rovenna is not newer.
TEST (GoBack, RefusesBeforeAnythingIsWritten)
{
    struct Row
    {
        const char* what;
        /** What happens between the install of 1.0.0 and its update, and after the update. */
        std::function<void (GoingBack&)> between, after;
        juce::String current;
        juce::StringArray withdrawn;
        juce::String outcome;
    };

    const auto damage = [] (GoingBack& machine)
    {
        const auto package = nv::keptFolderOf (machine.machine.installation, "Free").getChildFile ("previous.zip");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (package.loadFileAsData (bytes));
        static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 1;
        ASSERT_TRUE (package.replaceWithData (bytes.getData(), bytes.getSize()));
    };

    // clang-format off
    const Row rows[] = {
        { "a kept package of other bytes", {}, damage, "2.0.0", {}, "The kept copy of Tessary Free 1.0.0 is damaged; remove it." },
        { "a release withdrawn since", {}, {}, "2.0.1", { "1.0.0" }, "Tessary Free 1.0.0 was withdrawn by Norvane, so the installer does not go back to it." },
        { "a service that cannot say", {}, {}, {}, {}, "Going back needs Norvane's release service to confirm that Tessary Free 1.0.0 was not withdrawn: Download service returned 404. Try again later." },
        { "the other edition's newer Rovenna", [] (GoingBack& machine) { ASSERT_EQ (machine.install ("Premium", "1.5.0"), "Installed 1.5.0 / Premium. Reopen your DAW and rescan plugins if needed."); }, {}, "2.0.0", {}, "The other edition uses a newer shared Rovenna. Downgrade blocked." },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        GoingBack machine;
        ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);

        if (row.between)
            row.between (machine);

        ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);

        if (row.after)
            row.after (machine);

        const auto before = machine.pluginFiles();
        EXPECT_EQ (machine.goBack ("Free", row.current, row.withdrawn), row.outcome) << row.what;
        EXPECT_EQ (machine.pluginFiles(), before) << row.what;
        EXPECT_EQ (nv::readInstalledRelease (machine.machine.installation, "Free"), "2.0.0") << row.what;
        EXPECT_EQ (machine.machine.stateFolder().findChildFiles (juce::File::findDirectories, false, "stage-*").size(),
                   0)
            << row.what;
    }
}

TEST (GoBack, AnInstallStandsWhenItsCopyCannotBeKept)
{
    GoingBack machine;
    ASSERT_TRUE (machine.machine.stateFolder().createDirectory());
    const auto kept = machine.machine.stateFolder().getChildFile ("kept");
    ASSERT_TRUE (kept.replaceWithText ("a file where the copies' folder goes"));

    EXPECT_EQ (machine.install ("Free", "1.0.0"), installed100);
    EXPECT_EQ (nv::readInstalledRelease (machine.machine.installation, "Free"), "1.0.0");
    EXPECT_TRUE (machine.lines.contains (
        "Could not keep a copy of Tessary Free 1.0.0 to go back to: Cannot write installer state."))
        << machine.lines.joinIntoString ("\n");

    ASSERT_TRUE (kept.deleteFile());
    ASSERT_EQ (machine.install ("Free", "2.0.0"), installed200);
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), noneKept);
}

// An update that fetched only its changed files keeps no copy of its own: the copy of the
// release before it is the one to go back to. The two releases' samples are alike, so that
// little changes.
TEST (GoBack, FollowsAnUpdateOfTheChangedFilesOnly)
{
    GoingBack machine;
    ASSERT_EQ (machine.install ("Free", "1.0.0", Fetch::whole, 300000), installed100);
    const auto bundlesOf100 = machine.pluginFiles();
    ASSERT_EQ (machine.install ("Free", "2.0.0", Fetch::changedFiles, 300000), installed200);
    ASSERT_TRUE (machine.lines.joinIntoString ("\n").contains ("only the files that changed"))
        << machine.lines.joinIntoString ("\n");

    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), wentBack100);
    EXPECT_EQ (machine.pluginFiles(), bundlesOf100);
    EXPECT_EQ (nv::readInstalledRelease (machine.machine.installation, "Free"), "1.0.0");
    EXPECT_EQ (machine.originOfTessary ("Free"), "1.0.0");
}
/** The vendor's key of that number: a seed of its own; the root keys have negative numbers. */
juce::MemoryBlock seedOf (int key)
{
    juce::MemoryBlock seed (32);
    seed.fillWith ((uint8_t) (200 + key));
    return seed;
}

/** Root of the version whose one release key is the key given, retiring none, signed by two of
    the three root keys; it expires a day from now, or at the time given. */
juce::String rootNaming (int version, int releaseKey, juce::int64 expires = 0)
{
    juce::StringArray rootKeys;

    for (int key = -1; key >= -3; --key)
        rootKeys.add (nv::vendor::publicKeyHex (seedOf (key)));

    const nv::TrustRoot root { version,  expires != 0 ? expires : nv::test::nowSeconds() + 86400, 2,
                               rootKeys, { nv::vendor::publicKeyHex (seedOf (releaseKey)) },      {},
                               {} };
    return nv::vendor::addRootSignature (nv::vendor::addRootSignature (nv::vendor::unsignedRootDocument (root),
                                                                       seedOf (-1)),
                                         seedOf (-2));
}

// A root that the lookup of going back brings, and that drops the key of the kept receipt (as
// after a leak) or has expired, stops it: under the first the copy no longer counts; under the
// second nothing but a repair of the receipt's own release installs. Nothing is written.
TEST (GoBack, RefusesUnderARootTheLookupBringsThatDropsTheCopysKeyOrHasExpired)
{
    struct Row
    {
        const char* what;
        std::function<juce::String()> root;
        int signingKey;
        juce::String outcome;
    };

    const Row rows[] = {
        { "a root that drops the key", [] { return rootNaming (2, 2); }, 2, noneKept },
        { "an expired root", [] { return rootNaming (2, 1, nv::test::nowSeconds() - 60); }, 1,
          nv::expiredRootMessage (nv::TrustRoot { 2 }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        GoingBack machine;
        nv::test::ScratchFolder roots;
        auto& installation = machine.machine.installation;
        installation.trustedRoot = rootNaming (1, 1);

        // The package of 2.0.0 stays the one installed: a package built again may differ in its
        // time stamps, and an expired root lets only the receipt's own release through.
        const nv::test::OfferedPackages packagesOf100 ({ { "Free", "1.0.0" } }),
            packagesOf200 ({ { "Free", "2.0.0" } });

        for (const auto* packages : { &packagesOf100, &packagesOf200 })
        {
            const auto version = packages == &packagesOf100 ? "1.0.0" : "2.0.0";
            const nv::test::ReleaseServiceThread service (packages->get(), seedOf (1), roots.get());
            installation.service.origin = service.origin();
            ASSERT_EQ (machine.run (
                           [&]
                           {
                               return nv::outcomeLine (nv::runInstall (installation,
                                                                       nv::fetchLatestRelease (installation, "Free"),
                                                                       machine.log(), machine.cancellation));
                           }),
                       "Installed " + juce::String (version)
                           + " / Free. Reopen your DAW and rescan plugins if needed.");
        }

        ASSERT_TRUE (nv::keptPreviousRelease (installation, "Free").has_value());
        nv::test::writeText (roots.get().getChildFile ("2.json"), row.root());
        const nv::test::ReleaseServiceThread service (packagesOf200.get(), seedOf (row.signingKey), roots.get());
        installation.service.origin = service.origin();
        const auto receipt = nv::readStoredReceipt (nv::receiptFile (machine.machine.stateFolder(), "Free"));
        const auto bundles = machine.pluginFiles();

        EXPECT_EQ (machine.run (
                       [&] {
                           return nv::wentBackLine (
                               nv::runGoBack (installation, "Free", machine.log(), machine.cancellation));
                       }),
                   row.outcome);
        EXPECT_EQ (nv::currentTrustRoot (installation).version, 2) << "the lookup kept the new root";
        EXPECT_EQ (machine.pluginFiles(), bundles);
        EXPECT_EQ (nv::readStoredReceipt (nv::receiptFile (machine.machine.stateFolder(), "Free")), receipt);
    }
}

// A whole other update of the edition to the same release, run while an install waits to commit,
// makes that commit a repair of what it finds, which keeps the copy to go back to.
TEST (GoBack, AnInstallThatMeetsAnotherRunsUpdateKeepsTheStepBack)
{
    GoingBack machine;
    ASSERT_EQ (machine.install ("Free", "1.0.0"), installed100);
    nv::test::ScriptedService service ({ { "Free", "2.0.0", sampleBytesOf ("2.0.0") } });
    service.updates = [&] { return envelopeOf (service, "Free", "2.0.0", Fetch::whole); };
    auto installation = machine.machine.installation;
    installation.service = service.endpoint();
    nv::Cancellation cancellation;

    EXPECT_EQ (machine.run (
                   [&]
                   {
                       return nv::outcomeLine (
                           nv::runInstall (installation, nv::fetchLatestRelease (installation, "Free"), machine.log(),
                                           cancellation,
                                           [&] { EXPECT_EQ (machine.install ("Free", "2.0.0"), installed200); }));
                   }),
               installed200);
    const auto kept = nv::keptPreviousRelease (installation, "Free");
    EXPECT_EQ (kept.has_value() ? kept->release.version : juce::String(), "1.0.0");
    EXPECT_EQ (machine.goBack ("Free", "2.0.0"), wentBack100);
}
} // namespace
