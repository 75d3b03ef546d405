// Proof that an I/O error anywhere in an install or removal commit ends all old or all new, as a
// kill does: a real upgrade with retire entries, or the removal of that edition, runs in a
// process of its own under strace, which fails its n-th call of one system call with an error (or
// a short write), or every call from the n-th on, one run for every such call.
// Then the installer's own recovery runs without the fault, and the machine must hold the old
// side or the new side whole, its receipt included, with nothing of the transaction left in the
// plug-in folders; and a following commit must succeed. The same for a whole run of the CLI,
// its update check, download and staging included, with nothing of the run left at all.

#include "fixtures/CommitScenario.h"
#include "fixtures/ReleaseServiceProcess.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::CommitScenario;

struct Fault
{
    const char* name;
    const char* call;
    const char* injection;
    /** A fault the commit must never survive: it fails the install. */
    bool failsTheInstall = false;
    /** The bundles are staged on another file system, so the commit copies them beside their
        destinations instead of moving them there. */
    bool stagedElsewhere = false;
    /** Every call from the n-th on fails, not the n-th alone: the commit's own roll back meets
        the fault too, and a later recovery must finish what it could not. */
    bool persists = false;
};

std::ostream& operator<< (std::ostream& out, const Fault& row)
{
    return out << row.name;
}

/** Fails every call of the fault's kind in the scenario's commit, one run for each. */
void failEveryCall (const Fault& fault, const CommitScenario& scenario)
{
    const auto counts = scenario.callCounts ({ fault.call }, [&] (const juce::StringArray& trace)
                                             { scenario.commit (scenario.freshCopy ("count"), trace); });
    const auto count = counts.count (fault.call) > 0 ? counts.at (fault.call) : 0;
    ASSERT_GT (count, 0) << "the commit makes no " << fault.call << " call";

    int points = 0, consistent = 0;

    for (int call = 1; call <= count; ++call)
    {
        const auto machine = scenario.freshCopy (juce::String (call));
        const auto injected =
            "--inject=" + juce::String (fault.call) + ":" + fault.injection + ":when=" + juce::String (call);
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

        if (sides && followed && scenario.isNew (machine) && (committed.exitCode != 0 || ! fault.failsTheInstall))
            ++consistent;
        else
            ADD_FAILURE() << fault.call << " #" << call << " failed with " << fault.injection << ": the commit said "
                          << committed.exitCode << " " << committed.err << ", recovery " << recovered.exitCode << " "
                          << recovered.err << (sides ? "" : ", leaving neither side whole") << ", the next install "
                          << following.exitCode << " " << following.err;

        machine.getParentDirectory().deleteRecursively (false);
    }

    std::printf ("%s: fault points: %d, consistent: %d\n", fault.name, points, consistent);
    EXPECT_EQ (points, consistent);
}

class FaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (FaultTable, EveryCallThatFailsEndsAllOldOrAllNew)
{
    const auto& fault = GetParam();

    if (fault.stagedElsewhere && nv::test::otherVolume() == juce::File())
        GTEST_SKIP() << "no second file system here";

    const nv::test::ScratchFolder elsewhere (
        fault.stagedElsewhere ? nv::test::otherVolume() : juce::File::getSpecialLocation (juce::File::tempDirectory));
    failEveryCall (fault,
                   CommitScenario ("Premium", "2.0.1", nv::test::prepareUpgradeWithRetireEntries, elsewhere.get()));
}

class RemovalFaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (RemovalFaultTable, EveryCallThatFailsEndsAllOldOrAllNew)
{
    failEveryCall (GetParam(), CommitScenario::removal ("Premium", nv::test::prepareUpgradeWithRetireEntries));
}

class WholeRunFaultTable : public testing::TestWithParam<Fault>
{
};

TEST_P (WholeRunFaultTable, EveryCallThatFailsInAnUpgradeEndsAllOldOrAllNew)
{
    const nv::test::BothEditionsService service;
    ASSERT_TRUE (service.isListening());
    failEveryCall (GetParam(),
                   CommitScenario::wholeRun ({ "install", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

TEST_P (WholeRunFaultTable, EveryCallThatFailsInAnUninstallEndsAllOldOrAllNew)
{
    failEveryCall (GetParam(),
                   CommitScenario::wholeRun ({ "uninstall", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

// clang-format off
const Fault faults[] = {
    Fault { "diskFull", "write", "error=ENOSPC" },
    Fault { "shortWrite", "write", "retval=1" },
    Fault { "diskFullWhileCopying", "write", "error=ENOSPC", false, true },
    Fault { "shortWriteWhileCopying", "write", "retval=1", false, true },
    Fault { "tooManyOpenFilesWhileCopying", "openat", "error=EMFILE", false, true },
    Fault { "folderCannotBeMadeWhileCopying", "mkdir", "error=ENOSPC", false, true },
    Fault { "fileSyncFails", "fsync", "error=EIO", true },
    Fault { "fileSystemSyncFails", "syncfs", "error=EIO", true },
    Fault { "bundleMoveRefused", "renameat2", "error=EACCES" },
    Fault { "stateFileReplaceRefused", "rename", "error=EACCES" },
    Fault { "fileHeldOpen", "unlink", "error=EBUSY" },
    Fault { "folderHeldOpen", "rmdir", "error=EBUSY" },
    Fault { "tooManyOpenFiles", "openat", "error=EMFILE" },
    Fault { "folderCannotBeMade", "mkdir", "error=ENOSPC" },
    Fault { "diskStaysFull", "write", "error=ENOSPC", false, false, true },
    Fault { "movesStayRefused", "renameat2", "error=EACCES", false, false, true },
    Fault { "filesStayHeldOpen", "unlink", "error=EBUSY", false, false, true }
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Table, FaultTable, testing::ValuesIn (faults),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A removal copies nothing: the faults met while copying do not arise. */
std::vector<Fault> removalFaults()
{
    std::vector<Fault> rows;

    for (const auto& fault : faults)
        if (! fault.stagedElsewhere)
            rows.push_back (fault);

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Table, RemovalFaultTable, testing::ValuesIn (removalFaults()),
                          [] (const auto& info) { return std::string (info.param.name); });

/** A whole run stages beside its state, and opens hundreds of process entries before it writes
    anything: the faults of copying and of opening are the commit's table's alone. */
std::vector<Fault> wholeRunFaults()
{
    std::vector<Fault> rows;

    for (const auto& fault : removalFaults())
        if (juce::String (fault.call) != "openat")
            rows.push_back (fault);

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Table, WholeRunFaultTable, testing::ValuesIn (wholeRunFaults()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
