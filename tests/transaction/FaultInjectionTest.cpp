// The outer proof that an I/O error in an install or removal commit ends all old or all new, as a
// kill does: the table that fails every call in the test process, through the platform's seam,
// holds only if the system calls the seam names are the ones the programs make. So a real
// upgrade with retire entries, or the removal of that edition, runs in a process of its own
// under strace, which fails its n-th call of one system call with an error (or a short write),
// or every call from the n-th on, at calls spread over all the commit makes.
// Then the installer's own recovery runs without the fault, and the machine must hold the old
// side or the new side whole, its receipt included, with nothing of the transaction left in the
// plug-in folders; and a following commit must succeed. The same for a whole run of the CLI,
// its update check, download and staging included, with nothing of the run left at all.

#include "fixtures/CommitScenario.h"
#include "fixtures/FaultRows.h"
#include "fixtures/ReleaseServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using nv::test::CommitScenario;

using Fault = nv::test::FaultRow;

/** The numbers of the calls a sample fails, out of count: the first, the last, and as many
    between, evenly spread, as make sampledPoints in all. */
std::vector<int> sampledCalls (int count)
{
    constexpr int sampledPoints = 6;
    std::vector<int> calls;

    for (int point = 0; point < std::min (count, sampledPoints); ++point)
        calls.push_back (count <= sampledPoints ? point + 1 : 1 + point * (count - 1) / (sampledPoints - 1));

    return calls;
}

/** Fails calls of the fault's kind in the scenario's commit, spread over all it makes, one run
    for each. */
void failSampledCalls (const Fault& fault, const CommitScenario& scenario)
{
    const auto counts = scenario.callCounts ({ fault.systemCall }, [&] (const juce::StringArray& trace)
                                             { scenario.commit (scenario.freshCopy ("count"), trace); });
    const auto count = counts.count (fault.systemCall) > 0 ? counts.at (fault.systemCall) : 0;
    ASSERT_GT (count, 0) << "the commit makes no " << fault.systemCall << " call";

    int points = 0, consistent = 0;

    for (const auto call : sampledCalls (count))
    {
        const auto machine = scenario.freshCopy (juce::String (call));
        const auto injected =
            "--inject=" + juce::String (fault.systemCall) + ":" + fault.injection + ":when=" + juce::String (call);
        const auto committed = scenario.commit (machine, { injected });
        const auto recovered = CommitScenario::recover (machine, {});
        const bool sides = recovered.exitCode == 0 && scenario.isConsistent (machine);
        // A removal that is done already leaves nothing to remove: the next one says so and
        // changes nothing.
        const auto removedAlready = scenario.isRemoval() && scenario.isNew (machine);
        const auto following = scenario.commit (machine, {});
        const auto followed =
            following.exitCode == 0
            || (removedAlready && following.err == scenario.productName() + " is not installed by this installer.\n");
        ++points;

        // A copy of the package kept for going back is no part of the install: a fault in keeping
        // it leaves the install in place, and says so.
        const auto failedOrSaid = committed.exitCode != 0 || committed.out.contains ("Could not keep a copy of ");

        if (sides && followed && scenario.isNew (machine) && (failedOrSaid || ! fault.failsTheInstall))
            ++consistent;
        else
            ADD_FAILURE() << fault.systemCall << " #" << call << " failed with " << fault.injection
                          << ": the commit said " << committed.exitCode << " " << committed.err << ", recovery "
                          << recovered.exitCode << " " << recovered.err << (sides ? "" : ", leaving neither side whole")
                          << ", the next install " << following.exitCode << " " << following.err;

        machine.getParentDirectory().deleteRecursively (false);
    }

    std::printf ("%s: fault points: %d of %d calls, consistent: %d\n", fault.name, points, count, consistent);
    EXPECT_EQ (points, consistent);
}

class FaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (FaultTable, EachSampledCallThatFailsEndsAllOldOrAllNew)
{
    const auto& fault = GetParam();

    if (fault.stagedElsewhere && nv::test::otherVolume() == juce::File())
        GTEST_SKIP() << "no second file system here";

    const nv::test::ScratchFolder elsewhere (
        fault.stagedElsewhere ? nv::test::otherVolume() : juce::File::getSpecialLocation (juce::File::tempDirectory));
    failSampledCalls (fault,
                      CommitScenario ("Premium", "2.0.1", nv::test::prepareUpgradeWithRetireEntries, elsewhere.get()));
}

class RemovalFaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (RemovalFaultTable, EachSampledCallThatFailsEndsAllOldOrAllNew)
{
    failSampledCalls (GetParam(), CommitScenario::removal ("Premium", nv::test::prepareUpgradeWithRetireEntries));
}

class WholeRunFaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (WholeRunFaultTable, EachSampledCallThatFailsInAnUpgradeEndsAllOldOrAllNew)
{
    const nv::test::OfferingService service ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (service.isListening());
    failSampledCalls (GetParam(),
                      CommitScenario::wholeRun ({ "install", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

TEST_P (WholeRunFaultTable, EachSampledCallThatFailsInAnUninstallEndsAllOldOrAllNew)
{
    failSampledCalls (GetParam(),
                      CommitScenario::wholeRun ({ "uninstall", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

std::string rowName (const testing::TestParamInfo<Fault>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P (Table, FaultTable, testing::ValuesIn (nv::test::faultRows()), rowName);
INSTANTIATE_TEST_SUITE_P (Table, RemovalFaultTable, testing::ValuesIn (nv::test::faultRowsWithoutCopying()), rowName);

/** A whole run opens hundreds of process entries before it writes anything: the faults of
    opening are the commit's table's alone. */
std::vector<Fault> wholeRunFaults()
{
    std::vector<Fault> rows;

    for (const auto& fault : nv::test::faultRowsWithoutCopying())
        if (fault.call != nv::platform::FileCall::open)
            rows.push_back (fault);

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Table, WholeRunFaultTable, testing::ValuesIn (wholeRunFaults()), rowName);
} // namespace
