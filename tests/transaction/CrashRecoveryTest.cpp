// Proof that a crash anywhere in an install or removal commit, or in the recovery after it, ends
// all old or all new: a real commit runs in a process of its own under strace, which kills it with SIGKILL
// on entering its n-th call of one file-system operation, one run for every such call; then the
// installer's own recovery runs in a new process, and the machine must hold the old side or the
// new side whole, with no journal, new copy or backup left. The same holds for a whole run of the
// CLI, from its first call that changes the disk to its last: nothing of the run (no write probe,
// no staging folder) may be left once recovery has run.

#include "fixtures/CommitScenario.h"
#include "fixtures/ReleaseServiceProcess.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using nv::test::CommitScenario;

const juce::StringArray operations { "openat", "write",     "fsync",  "syncfs",   "mkdir",
                                     "rename", "renameat2", "unlink", "unlinkat", "rmdir" };

juce::StringArray killAt (const juce::String& operation, int call)
{
    return { "--inject=" + operation + ":signal=KILL:when=" + juce::String (call) };
}

/** Kills the commit at every call of every operation, recovers, and checks the machine. Then
    kills the recovery of the last open and of the first committed state at every call of its
    own, recovers once more, and checks again. */
void crashEverywhere (CommitScenario& scenario)
{
    int points = 0, consistent = 0, run = 0;
    std::optional<std::pair<juce::String, int>> lastOpen, firstCommitted;

    const auto commitCounts = scenario.callCounts (operations, [&] (const juce::StringArray& trace)
                                                   { scenario.commit (scenario.freshCopy ("count"), trace); });

    for (const auto& [operation, count] : commitCounts)
        for (int call = 1; call <= count; ++call)
        {
            const auto machine = scenario.freshCopy (juce::String (++run));
            scenario.commit (machine, killAt (operation, call));

            const auto journal = machine.getChildFile ("Norvane/Installer/transaction.json");

            if (journal.existsAsFile())
            {
                const auto committed = journal.loadFileAsString().contains ("\"committed\": true");
                (committed ? firstCommitted : lastOpen) = std::make_pair (operation, call);
            }

            const auto recovered = CommitScenario::recover (machine, {});
            ++points;

            if (recovered.exitCode == 0 && scenario.isConsistent (machine))
                ++consistent;
            else
                ADD_FAILURE() << "commit killed at " << operation << " #" << call << ": " << recovered.err;

            machine.getParentDirectory().deleteRecursively (false);
        }

    ASSERT_TRUE (lastOpen.has_value() && firstCommitted.has_value());

    for (const auto& [operation, call] : { *lastOpen, *firstCommitted })
    {
        const auto recoveryCounts =
            scenario.callCounts (operations,
                                 [&, operation = operation, call = call] (const juce::StringArray& trace)
                                 {
                                     const auto machine = scenario.freshCopy ("count");
                                     scenario.commit (machine, killAt (operation, call));
                                     CommitScenario::recover (machine, trace);
                                 });

        for (const auto& [recoveryOperation, count] : recoveryCounts)
            for (int recoveryCall = 1; recoveryCall <= count; ++recoveryCall)
            {
                const auto machine = scenario.freshCopy (juce::String (++run));
                scenario.commit (machine, killAt (operation, call));
                CommitScenario::recover (machine, killAt (recoveryOperation, recoveryCall));
                const auto recovered = CommitScenario::recover (machine, {});
                ++points;

                if (recovered.exitCode == 0 && scenario.isConsistent (machine))
                    ++consistent;
                else
                    ADD_FAILURE() << "commit killed at " << operation << " #" << call << ", recovery at "
                                  << recoveryOperation << " #" << recoveryCall << ": " << recovered.err;

                machine.getParentDirectory().deleteRecursively (false);
            }
    }

    std::printf ("crash points: %d, consistent: %d\n", points, consistent);
    EXPECT_EQ (points, consistent);
    EXPECT_GT (points, 100);
}

/** What a whole run does that changes the disk. An open that creates a file is left out: the
    next of these calls finds the disk as that open left it, and a run opens hundreds of process
    entries first, as many as the machine happens to have. */
const juce::StringArray changes { "write",     "fsync",  "syncfs",   "mkdir", "rename",
                                  "renameat2", "unlink", "unlinkat", "rmdir" };

/** Kills the whole run at every call of every operation that changes the disk, counting each
    until the run outlives its count, then recovers and checks the machine. */
void crashEverywhereInTheRun (const CommitScenario& scenario)
{
    int points = 0, consistent = 0;

    for (const auto& operation : changes)
        for (int call = 1;; ++call)
        {
            const auto machine = scenario.freshCopy (operation + juce::String (call));
            const auto outlived = scenario.commit (machine, killAt (operation, call)).exitCode == 0;

            if (! outlived)
            {
                const auto recovered = CommitScenario::recover (machine, {});
                ++points;

                if (recovered.exitCode == 0 && scenario.isConsistent (machine))
                    ++consistent;
                else
                    ADD_FAILURE() << "run killed at " << operation << " #" << call << ": " << recovered.err
                                  << scenario.describe (machine);
            }

            machine.getParentDirectory().deleteRecursively (false);

            if (outlived)
                break;
        }

    std::printf ("crash points: %d, consistent: %d\n", points, consistent);
    EXPECT_EQ (points, consistent);
    EXPECT_GT (points, 30);
}

TEST (CrashRecovery, WholeRunOfAnUpgradeOverABetaWithLegacyBundles)
{
    const nv::test::OfferingService service ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (service.isListening());
    crashEverywhereInTheRun (
        CommitScenario::wholeRun ({ "install", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

TEST (CrashRecovery, WholeRunOfAnUninstall)
{
    crashEverywhereInTheRun (
        CommitScenario::wholeRun ({ "uninstall", "Premium" }, nv::test::prepareUpgradeWithRetireEntries));
}

TEST (CrashRecovery, FreshInstall)
{
    CommitScenario scenario ("Free", "1.4.0", [] (const juce::File& commonFiles) { commonFiles.createDirectory(); });
    crashEverywhere (scenario);
}

TEST (CrashRecovery, UpgradeOverABetaWithLegacyBundles)
{
    CommitScenario scenario ("Premium", "2.0.1", nv::test::prepareUpgradeWithRetireEntries);
    crashEverywhere (scenario);
}

TEST (CrashRecovery, RemovalOfAnEditionWithItsBetaAndLegacyBundles)
{
    auto scenario = CommitScenario::removal ("Premium", nv::test::prepareUpgradeWithRetireEntries);
    crashEverywhere (scenario);
}
} // namespace
