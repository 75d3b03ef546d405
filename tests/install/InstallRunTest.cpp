#include "ReleaseSigning.h"
#include "fixtures/FailureOf.h"
#include "fixtures/ScriptedService.h"
#include "fixtures/TestKey.h"
#include "fixtures/TestMachine.h"
#include "install/InstallRun.h"
#include "install/UninstallRun.h"
#include "package/PackageLimits.h"
#include "release/InstalledRelease.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
struct CancelCase
{
    const char* name;
    /** The step whose first measure asks the install to stop. */
    nv::InstallStep askedIn;
    bool requestAccepted;
    const char* outcome;
};

std::ostream& operator<< (std::ostream& out, const CancelCase& row)
{
    return out << row.name;
}

class InstallCancel : public testing::TestWithParam<CancelCase>
{
};

TEST_P (InstallCancel, StopsBeforeTheCommitAndNeverDuringIt)
{
    const auto& row = GetParam();
    // Several 64 KiB reads, so that the download reports before its end.
    const nv::test::TestMachine machine ({ { "Free", "1.4.0", 400000 } });
    ASSERT_TRUE (machine.isServing());
    const auto& installation = machine.installation;
    const auto release = nv::fetchLatestRelease (installation, "Free");
    nv::Cancellation cancellation;
    std::optional<bool> accepted;
    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome = nv::outcomeLine (nv::runInstall (
                installation, release,
                [&] (const nv::Progress& report)
                {
                    if (report.measure.has_value() && report.measure->step == row.askedIn && ! accepted.has_value())
                        accepted = cancellation.request();
                },
                cancellation));
        });

    if (failure != "no failure")
        outcome = failure;

    EXPECT_EQ (accepted, std::optional<bool> (row.requestAccepted));
    EXPECT_EQ (outcome, row.outcome);

    const auto installed =
        row.requestAccepted ? juce::StringArray() : juce::StringArray { "Rovenna.vst3", "Tessary Free.vst3" };
    juce::StringArray found;

    for (const auto& entry :
         installation.pluginRoots.at ("VST3").findChildFiles (juce::File::findFilesAndDirectories, false))
        found.add (entry.getFileName());

    found.sort (false);
    EXPECT_EQ (found, installed);

    const auto receipt = installation.stateFolder.getChildFile ("free-release.json");
    EXPECT_EQ (receipt.existsAsFile(), ! row.requestAccepted);
    EXPECT_EQ (installation.stateFolder.findChildFiles (juce::File::findDirectories, false, "stage-*").size(), 0)
        << "no staging folder stays";
}

INSTANTIATE_TEST_SUITE_P (
    Table, InstallCancel,
    testing::Values (CancelCase { "inTheDownload", nv::InstallStep::download, true, "Cancelled. Nothing was changed." },
                     CancelCase { "inTheStaging", nv::InstallStep::staging, true, "Cancelled. Nothing was changed." },
                     CancelCase { "inTheCommit", nv::InstallStep::commit, false,
                                  "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." }),
    [] (const auto& info) { return info.param.name; });
/** An install or an uninstall of an edition, as a front end starts it, with a hook just before
    its commit: its outcome line, or its failure's message. */
juce::String runJob (const nv::Installation& installation, const juce::String& job, const juce::String& edition,
                     const std::function<void()>& beforeCommit)
{
    nv::Cancellation cancellation;
    const auto ignore = [] (const nv::Progress&) {};

    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome =
                job == "install"
                    ? nv::outcomeLine (nv::runInstall (installation, nv::fetchLatestRelease (installation, edition),
                                                       ignore, cancellation, beforeCommit))
                    : nv::outcomeLine (nv::runUninstall (installation, edition, ignore, cancellation, beforeCommit));
        });

    return failure == "no failure" ? outcome : failure;
}

struct Overlap
{
    const char* name;
    /** The edition installed before both jobs, if any. */
    const char* installedFirst;
    /** The job that is held just before its commit, and the job that runs meanwhile. */
    const char *heldJob, *heldEdition, *meanwhileJob, *meanwhileEdition;
    const char* heldOutcome;
    /** What the plug-in folder holds at the end. */
    juce::StringArray bundles;
};

std::ostream& operator<< (std::ostream& out, const Overlap& row)
{
    return out << row.name;
}

class OverlappingRuns : public testing::TestWithParam<Overlap>
{
};

// Two installers, a window and a command line or two administrators, each download and stage
// without the installer lock. What one decided from the receipts before its commit may no longer
// hold when it gets the lock: the commit decides again, under the lock.
TEST_P (OverlappingRuns, DecideOnTheReceiptsUnderTheInstallerLock)
{
    const auto& row = GetParam();
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (machine.isServing());
    const auto& installation = machine.installation;

    if (row.installedFirst != nullptr)
    {
        ASSERT_TRUE (runJob (installation, "install", row.installedFirst, {}).startsWith ("Installed "));
    }

    juce::String meanwhile;
    const auto held = runJob (installation, row.heldJob, row.heldEdition,
                              [&] { meanwhile = runJob (installation, row.meanwhileJob, row.meanwhileEdition, {}); });

    EXPECT_TRUE (meanwhile.startsWith (juce::String (row.meanwhileJob) == "install" ? "Installed " : "Removed "))
        << meanwhile;
    EXPECT_EQ (held, row.heldOutcome);

    juce::StringArray found;

    for (const auto& entry :
         installation.pluginRoots.at ("VST3").findChildFiles (juce::File::findFilesAndDirectories, false))
        found.add (entry.getFileName());

    found.sort (false);
    EXPECT_EQ (found, row.bundles);
    EXPECT_EQ (installation.stateFolder.findChildFiles (juce::File::findDirectories, false, "stage-*").size(), 0)
        << "no staging folder stays";
    EXPECT_FALSE (installation.stateFolder.getChildFile ("transaction.json").exists());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, OverlappingRuns,
    testing::Values (
        Overlap { "freeInstallUnderANewerPremium", nullptr, "install", "Free", "install", "Premium", "The other edition uses a newer shared Rovenna. Downgrade blocked.", { "Rovenna.vst3", "Tessary Premium.vst3" } },
        Overlap { "freeUninstallWhilePremiumComes", "Free", "uninstall", "Free", "install", "Premium", "Removed Free 1.4.0.", { "Rovenna.vst3", "Tessary Premium.vst3" } },
        Overlap { "premiumInstallWhileFreeInstalls", nullptr, "install", "Premium", "install", "Free", "Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.", { "Rovenna.vst3", "Tessary Free.vst3", "Tessary Premium.vst3" } },
        Overlap { "freeUninstalledTwice", "Free", "uninstall", "Free", "uninstall", "Free", "Tessary Free is not installed by this installer.", {} }),
    [] (const auto& info) { return info.param.name; });
// clang-format on

/** Looks up Free as chosen and installs what it finds: the outcome line, or the failure. */
juce::String installFree (const nv::Installation& installation, const nv::ReleaseChoice& choice)
{
    nv::Cancellation cancellation;
    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome = nv::outcomeLine (nv::runInstall (
                installation, nv::fetchLatestRelease (installation, "Free", choice), [] (const nv::Progress&) {},
                cancellation));
        });
    return failure == "no failure" ? outcome : failure;
}

/** The targets of the requests for packages, in order, one a line. */
juce::String packageRequests (const std::vector<nv::test::ReceivedRequest>& requests)
{
    juce::StringArray targets;

    for (const auto& request : requests)
        if (request.target != "/api/tessary/updates")
            targets.add (request.target);

    return targets.joinIntoString ("\n");
}

nv::ReleaseControls rolloutNotBegun()
{
    nv::ReleaseControls controls;
    controls.rolloutStart = nv::test::nowSeconds() + 3000;
    controls.rolloutPeriod = 1000;
    return controls;
}

struct ByNameCase
{
    const char* name;
    nv::ReleaseChoice choice;
    /** The update check's answer, of the service given. */
    std::function<juce::String (const nv::test::ScriptedService&)> answer;
    const char* outcome;
    const char* downloads;
};

std::ostream& operator<< (std::ostream& out, const ByNameCase& row)
{
    return out << row.name;
}

class DownloadByName : public testing::TestWithParam<ByNameCase>
{
};

// The open download names no version: it sends the stable release every installer may take. A
// release of a rollout or of the beta channel is fetched by the name its payload signs.
TEST_P (DownloadByName, FetchesARolloutsOrABetasPackageByTheNameItsPayloadSigns)
{
    const auto& row = GetParam();
    nv::test::ScriptedService service ({ { "Free", "1.4.0" }, { "Free", "1.5.0" }, { "Free", "1.6.0-beta.1" } });
    service.updates = [&] { return row.answer (service); };
    nv::test::TestMachine machine;
    auto installation = machine.installation;
    installation.service = service.endpoint();

    EXPECT_EQ (installFree (installation, row.choice), row.outcome);
    EXPECT_EQ (packageRequests (service.requests()), row.downloads);
}

juce::String rollingOut (const nv::test::ScriptedService& service)
{
    return nv::vendor::withRollout (service.envelope ("Free", "1.4.0"),
                                    service.envelope ("Free", "1.5.0", rolloutNotBegun()));
}

const char* const openDownload = "/api/download/tessary-free?platform=windows";
const char* const byName150 = "/api/tessary/packages/Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, DownloadByName,
    testing::Values (
        ByNameCase { "rolloutAtOnce", { nv::ReleaseChannel::stable, true }, rollingOut, "Installed 1.5.0 / Free. Reopen your DAW and rescan plugins if needed.", byName150 },
        ByNameCase { "rolloutNotYet", {}, rollingOut, "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.", openDownload },
        ByNameCase { "betaChannel", { nv::ReleaseChannel::beta }, [] (const auto& s) { return s.envelope ("Free", "1.6.0-beta.1"); }, "Installed 1.6.0-beta.1 / Free. Reopen your DAW and rescan plugins if needed.", "/api/tessary/packages/Norvane-Tessary-Free-1.6.0-beta.1-Windows-x64-BETA.zip" },
        ByNameCase { "stableChannel", {}, [] (const auto& s) { return s.envelope ("Free", "1.4.0"); }, "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.", openDownload }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

// A package fetched by its name that is not the signed one was not replaced by another release:
// the install looks up again as it chose the release, and the failure stands.
TEST (DownloadByName, ThatIsNotTheSignedPackageLooksUpAgainAsTheReleaseWasChosen)
{
    nv::test::ScriptedService service ({ { "Free", "1.4.0" }, { "Free", "1.5.0" } });
    service.updates = [&] { return rollingOut (service); };
    auto served = service.handler();
    nv::test::MemoryService garbling (
        [&] (httplib::Request& request, httplib::Response& response)
        {
            response = nv::test::wholeAnswer (served, request);

            if (request.path == byName150)
                response.body[1000] ^= 1;
        });
    nv::test::TestMachine machine;
    auto installation = machine.installation;
    installation.service = garbling.endpoint();

    EXPECT_EQ (installFree (installation, { nv::ReleaseChannel::stable, true }), nv::packageNotSigned);
    EXPECT_EQ (packageRequests (garbling.requests()), byName150);
    EXPECT_EQ (garbling.requests().size(), 3u) << "looked up, downloaded, looked up again";
}

/** Installs the release of the edition from a service of its own that offers it alone, with
    the controls given, and a hook before its commit: the outcome line, or the failure. */
juce::String installOffered (nv::Installation installation, const juce::String& edition, const juce::String& version,
                             const nv::ReleaseControls& controls = {}, const std::function<void()>& beforeCommit = {})
{
    nv::test::ScriptedService service ({ { edition, version } });
    service.updates = [&] { return service.envelope (edition, version, controls); };
    installation.service = service.endpoint();
    nv::Cancellation cancellation;
    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome = nv::outcomeLine (nv::runInstall (
                installation, nv::fetchLatestRelease (installation, edition), [] (const nv::Progress&) {}, cancellation,
                beforeCommit));
        });
    return failure == "no failure" ? outcome : failure;
}

nv::ReleaseControls withdrawing (const juce::StringArray& versions)
{
    nv::ReleaseControls controls;
    controls.withdrawn = versions;
    return controls;
}

struct WithdrawnCase
{
    const char* name;
    /** What is installed before, in order: edition and version. */
    std::vector<std::pair<const char*, const char*>> before;
    /** The versions Free 1.4.0 withdraws. */
    juce::StringArray withdrawn;
    const char* outcome;
    /** The version of Free's receipt at the end. */
    const char* receipt;
    /** The version of Free installed while the install of 1.4.0 waits for its commit, if any. */
    const char* meanwhile = nullptr;
};

std::ostream& operator<< (std::ostream& out, const WithdrawnCase& row)
{
    return out << row.name;
}

class WithdrawnRelease : public testing::TestWithParam<WithdrawnCase>
{
};

// The vendor withdraws a release by signing, in the payload of the release offered, the versions
// that installers on them may leave for it: exactly those, and only the edition's own downgrade
// rule gives way, before the download and under the installer lock alike.
TEST_P (WithdrawnRelease, LetsTheEditionGoBackFromExactlyTheVersionsListed)
{
    const auto& row = GetParam();
    nv::test::TestMachine machine;
    const auto& installation = machine.installation;

    for (const auto& [edition, version] : row.before)
        ASSERT_TRUE (installOffered (installation, edition, version).startsWith ("Installed ")) << edition << version;

    juce::String meanwhile;
    const auto outcome = installOffered (installation, "Free", "1.4.0", withdrawing (row.withdrawn),
                                         [&]
                                         {
                                             if (row.meanwhile != nullptr)
                                                 meanwhile = installOffered (installation, "Free", row.meanwhile);
                                         });

    EXPECT_EQ (outcome, row.outcome);
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), row.receipt);

    if (row.meanwhile != nullptr)
    {
        EXPECT_TRUE (meanwhile.startsWith ("Installed ")) << meanwhile;
    }
}

const char* const downgradeBlocked = "A newer edition is already installed. Downgrades are blocked.";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, WithdrawnRelease,
    testing::Values (
        WithdrawnCase { "theInstalledVersionListed", { { "Free", "1.5.0" } }, { "1.3.0", "1.5.0" }, "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.", "1.4.0" },
        WithdrawnCase { "anotherVersionListed", { { "Free", "1.5.0" } }, { "1.5.1", "1.5.0-beta.1" }, downgradeBlocked, "1.5.0" },
        WithdrawnCase { "nothingListed", { { "Free", "1.5.0" } }, {}, downgradeBlocked, "1.5.0" },
        WithdrawnCase { "theOtherEditionsNewerRovennaStays", { { "Free", "1.5.0" }, { "Premium", "2.0.1" } }, { "1.5.0" }, "The other edition uses a newer shared Rovenna. Downgrade blocked.", "1.5.0" },
        WithdrawnCase { "anUnlistedVersionInstalledMeanwhile", { { "Free", "1.5.0" } }, { "1.5.0" }, downgradeBlocked, "1.5.1", "1.5.1" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

// Only the vendor's key can list a version as withdrawn: a list written into the payload of a
// release signed without one fails its signature, at the lookup and at the install alike.
TEST (WithdrawnRelease, ForgedIntoThePayloadFailsTheSignature)
{
    nv::test::ScriptedService service ({ { "Free", "1.4.0" } });
    const auto signedAlone = service.envelope ("Free", "1.4.0");
    auto envelope = juce::JSON::parse (signedAlone);
    const auto payload = envelope["payload"].toString();
    ASSERT_TRUE (payload.contains ("\"expires\""));
    envelope.getDynamicObject()->setProperty ("payload", payload.replace ("\"expires\"",
                                                                          "\"withdrawn\": [\"1.5.0\"], \"expires\""));
    const auto forged = juce::JSON::toString (envelope);
    service.updates = [&] { return forged; };
    nv::test::TestMachine machine;
    auto installation = machine.installation;
    ASSERT_TRUE (installOffered (installation, "Free", "1.5.0").startsWith ("Installed "));
    installation.service = service.endpoint();

    EXPECT_EQ (nv::test::failureOf ([&] { nv::fetchLatestRelease (installation, "Free"); }),
               "Update signature verification failed.");

    service.updates = [&] { return signedAlone; };
    auto release = nv::fetchLatestRelease (installation, "Free");
    release.signedMetadata = forged;
    nv::Cancellation cancellation;
    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       nv::runInstall (
                           installation, release, [] (const nv::Progress&) {}, cancellation);
                   }),
               "Update signature verification failed.");
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "1.5.0");
}
} // namespace
