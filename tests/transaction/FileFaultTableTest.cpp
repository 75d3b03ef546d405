// Proof that an I/O error at any file-system call of an install or a removal ends all old or all
// new, inside the test process, where every sanitizer sees it: the platform's seam fails the n-th
// call of one kind with an error (or takes one byte of a write), or every call from the n-th on,
// one run for every such call. Then the installer's own recovery runs without the fault, and the
// machine must hold the old side or the new side whole, its receipt included, with nothing of
// the transaction left; and a following run must succeed. The runs: a commit of an upgrade with
// retire entries, the removal of that edition, and the whole install and uninstall as the
// command line runs them, update check, download and staging included.

#include "fixtures/CommitScenario.h"
#include "fixtures/FaultRows.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestInstallation.h"
#include "install/InstallRun.h"
#include "install/ReleaseLookup.h"
#include "install/StartupRecovery.h"
#include "install/UninstallRun.h"
#include "platform/FileFaults.h"
#include "transaction/InstallCommit.h"
#include "transaction/Recovery.h"

#include <gtest/gtest.h>

namespace
{
using nv::platform::FileCall;
using nv::platform::InjectedFault;

using Fault = nv::test::FaultRow;

/** How a run ended: empty when it succeeded, else its failure's message. */
juce::String failureOf (const std::function<void()>& run)
{
    try
    {
        run();
        return {};
    }
    catch (const std::exception& failure)
    {
        return failure.what();
    }
}

/** A run of the installer on a machine, given as its Common Files. */
using Run = std::function<void (const juce::File& commonFiles)>;

/** Counts the calls of the fault's kind, and fails the one numbered failing, or every one from
    it on when the fault persists; 0 fails none. */
class CallCounter
{
public:
    CallCounter (const Fault& row, int failingCall) : fault (row), failing (failingCall) {}

    std::optional<InjectedFault> operator() (FileCall call)
    {
        if (call != fault.call)
            return std::nullopt;

        const auto number = ++seen;

        if (failing > 0 && (number == failing || (fault.persists && number > failing)))
            return fault.injected;

        return std::nullopt;
    }

    int count() const { return seen; }

private:
    const Fault& fault;
    const int failing;
    std::atomic<int> seen { 0 };
};

/** The machine before a run, and after a run that nothing disturbed. */
class Machine
{
public:
    /** alsoInstalled, when given, adds to what the machine holds before the run. */
    Machine (const Run& runToTest, bool versionsOfReceipts,
             const std::function<void (const juce::File&)>& alsoInstalled = {})
        : run (runToTest), receiptVersions (versionsOfReceipts)
    {
        nv::test::prepareUpgradeWithRetireEntries (initial());

        if (alsoInstalled)
            alsoInstalled (initial());

        oldSide = snapshot (initial());
        const auto clean = freshCopy ("clean");
        EXPECT_EQ (failureOf ([&] { run (clean); }), "");
        newSide = snapshot (clean);
    }

    juce::File freshCopy (const juce::String& name) const
    {
        const auto copy = scratch / ("runs/" + name + "/Common Files");
        copy.deleteRecursively (false);
        copy.createDirectory();
        initial().copyDirectoryTo (copy);
        return copy;
    }

    juce::String sideOf (const juce::File& commonFiles) const
    {
        if (nv::test::holdsTransactionLeftovers (commonFiles))
            return "leftovers";

        const auto now = snapshot (commonFiles);
        return now == newSide ? "new" : now == oldSide ? "old" : "neither";
    }

    const Run run;

private:
    nv::test::Snapshot snapshot (const juce::File& commonFiles) const
    {
        return nv::test::snapshotOf (commonFiles, receiptVersions);
    }

    juce::File initial() const { return scratch / "initial/Common Files"; }

    nv::test::ScratchFolder scratch;
    const bool receiptVersions;
    nv::test::Snapshot oldSide, newSide;
};

/** Fails every call of the fault's kind in the machine's run, one run for each. */
void failEveryCall (const Fault& fault, const Machine& machine, bool removes)
{
    int count = 0;
    {
        const auto copy = machine.freshCopy ("count");
        CallCounter counter (fault, 0);
        const nv::platform::ScopedFileFaults counting (std::ref (counter));
        machine.run (copy);
        count = counter.count();
    }
    ASSERT_GT (count, 0) << "the run makes no such call";

    int points = 0, consistent = 0;

    for (int call = 1; call <= count; ++call)
    {
        const auto commonFiles = machine.freshCopy (juce::String (call));
        juce::String failed;
        {
            CallCounter counter (fault, call);
            const nv::platform::ScopedFileFaults faults (std::ref (counter));
            failed = failureOf ([&] { machine.run (commonFiles); });
        }
        const auto recovered = failureOf ([&] { nv::lockAndRecover (nv::test::installationIn (commonFiles)); });
        const auto side = machine.sideOf (commonFiles);
        const auto following = failureOf ([&] { machine.run (commonFiles); });
        // A removal that is done already leaves nothing to remove: the next one says so.
        const auto followed =
            following.isEmpty()
            || (removes && side == "new" && following == "Tessary Premium is not installed by this installer.");
        ++points;

        if (recovered.isEmpty() && (side == "old" || side == "new") && followed && machine.sideOf (commonFiles) == "new"
            && (failed.isNotEmpty() || ! fault.failsTheInstall))
            ++consistent;
        else
            ADD_FAILURE() << "call #" << call << " failed: the run said \"" << failed << "\", recovery \"" << recovered
                          << "\", leaving the " << side << " side; the next run \"" << following << "\", leaving the "
                          << machine.sideOf (commonFiles) << " side";

        commonFiles.getParentDirectory().deleteRecursively (false);
    }

    std::printf ("%s: fault points: %d, consistent: %d\n", fault.name, points, consistent);
    EXPECT_EQ (points, consistent);
}

/** The commit of Premium 2.0.1's bundles, staged under stagingParent. */
Run commitOfUpgrade (const juce::File& stagingParent)
{
    const auto staging = stagingParent.getChildFile ("stage");

    for (const juce::String name : { "Tessary Premium", "Rovenna" })
        for (const auto& file :
             { "Contents/x86_64-win/" + name + ".vst3", juce::String ("Contents/Resources/moduleinfo.json") })
            nv::test::writeText (staging.getChildFile ("VST3/" + name + ".vst3/" + file), "new " + name + " " + file);

    return [staging] (const juce::File& commonFiles)
    {
        // The commit moves the staged bundles away: each run stages from a copy.
        const auto runStaging = staging.getSiblingFile ("run-stage");
        runStaging.deleteRecursively (false);
        staging.copyDirectoryTo (runStaging);
        const nv::Release release { "2.0.1", juce::String::repeatedString ("ab", 32), "Premium", "windows-x64",
                                    "receipt of 2.0.1" };
        nv::commitInstall (nv::test::installationIn (commonFiles), release, runStaging, {}, {});
    };
}

void removePremium (const juce::File& commonFiles)
{
    nv::commitRemoval (nv::test::installationIn (commonFiles), "Premium", {}, {});
}

/** The command line's install or uninstall of Premium, from the service at origin; the install's
    progress goes to seen where it is given. */
Run wholeRun (const juce::String& command, const juce::String& origin, const nv::ProgressCallback& seen = {})
{
    return [command, origin, seen] (const juce::File& commonFiles)
    {
        auto installation = nv::test::installationIn (commonFiles);
        installation.service.origin = origin;
        const auto ignore = [] (const nv::Progress&) {};
        nv::Cancellation cancellation;
        nv::recoverUnlessAudioAppsRun (installation);

        if (command == "uninstall")
        {
            nv::runUninstall (installation, "Premium", ignore, cancellation);
            return;
        }

        const auto lookup = nv::lookUpRelease (installation, "Premium", ignore, cancellation);
        nv::runInstall (installation, lookup.release, seen ? seen : nv::ProgressCallback (ignore), cancellation);
    };
}

class CommitFaults : public testing::TestWithParam<Fault>
{
};

TEST_P (CommitFaults, EveryCallThatFailsEndsAllOldOrAllNew)
{
    const auto& fault = GetParam();

    if (fault.stagedElsewhere && nv::test::otherVolume() == juce::File())
        GTEST_SKIP() << "no second file system here";

    const nv::test::ScratchFolder staging (
        fault.stagedElsewhere ? nv::test::otherVolume() : juce::File::getSpecialLocation (juce::File::tempDirectory));
    failEveryCall (fault, Machine (commitOfUpgrade (staging.get()), false), false);
}

class RemovalFaults : public testing::TestWithParam<Fault>
{
};

TEST_P (RemovalFaults, EveryCallThatFailsEndsAllOldOrAllNew)
{
    failEveryCall (GetParam(), Machine (removePremium, false), true);
}

class WholeRunFaults : public testing::TestWithParam<Fault>
{
};

TEST_P (WholeRunFaults, EveryCallThatFailsInAnUpgradeEndsAllOldOrAllNew)
{
    // Samples that 2.0.0 holds as well make the package larger than its end read first.
    constexpr int sampleBytes = 256 << 10;
    const nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1", "windows-x64", sampleBytes);
    const nv::test::ReleaseServiceThread service (packages.get());
    ASSERT_NE (service.origin(), "");
    const auto samplesInstalled = [] (const juce::File& commonFiles)
    {
        const nv::test::ScratchFolder bundles;
        nv::test::writeTestBundles (bundles.get(), "Premium", "2.0.1", sampleBytes);
        const auto samples = "Tessary Premium.vst3/Contents/Resources/samples.bin";
        const auto installed = commonFiles.getChildFile ("VST3").getChildFile (samples);
        ASSERT_TRUE (installed.getParentDirectory().createDirectory());
        ASSERT_TRUE (bundles.get().getChildFile (samples).copyFileTo (installed));
    };
    // The machine holds Premium 2.0.0 and some of 2.0.1's files: the upgrade copies those and
    // fetches the rest alone, and the faults meet that path.
    std::atomic<bool> fetchedChangesOnly { false };
    const auto seen = [&] (const nv::Progress& report)
    {
        if (report.line.endsWith ("only the files that changed."))
            fetchedChangesOnly = true;
    };
    failEveryCall (GetParam(), Machine (wholeRun ("install", service.origin(), seen), true, samplesInstalled), false);
    EXPECT_TRUE (fetchedChangesOnly);
}

TEST_P (WholeRunFaults, EveryCallThatFailsInAnUninstallEndsAllOldOrAllNew)
{
    failEveryCall (GetParam(), Machine (wholeRun ("uninstall", {}), true), true);
}

std::string rowName (const testing::TestParamInfo<Fault>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P (Table, CommitFaults, testing::ValuesIn (nv::test::faultRows()), rowName);
INSTANTIATE_TEST_SUITE_P (Table, RemovalFaults, testing::ValuesIn (nv::test::faultRowsWithoutCopying()), rowName);
INSTANTIATE_TEST_SUITE_P (Table, WholeRunFaults, testing::ValuesIn (nv::test::faultRowsWithoutCopying()), rowName);
} // namespace
