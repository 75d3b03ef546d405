// Proof that a crash anywhere in an install commit, or in the recovery after it, ends all old or
// all new: a real commit runs in a process of its own under strace, which kills it with SIGKILL
// on entering its n-th call of one file-system operation, one run for every such call; then the
// installer's own recovery runs in a new process, and the machine must hold the old side or the
// new side whole, with no journal, new copy or backup left.

#include "fixtures/Scratch.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
const juce::StringArray operations { "openat",    "write",  "fsync",    "mkdir", "rename",
                                     "renameat2", "unlink", "unlinkat", "rmdir" };

/** Every file of the plug-in folder and every receipt, with its content, by path relative to
    Common Files. Folders are left out: creating an empty plug-in or state folder is allowed on
    either side. So is a temporary file of a state write that was killed, which never replaced
    the file it was for. */
using Snapshot = std::map<juce::String, juce::String>;

Snapshot snapshotOf (const juce::File& commonFiles)
{
    Snapshot files;
    const auto add = [&] (const juce::File& folder, const juce::String& pattern)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, pattern, juce::File::findFiles))
            files[entry.getFile().getRelativePathFrom (commonFiles)] = entry.getFile().loadFileAsString();
    };

    add (commonFiles.getChildFile ("VST3"), "*");
    add (commonFiles.getChildFile ("Norvane/Installer"), "*-release.json");
    return files;
}

/** Names that only a transaction in progress leaves. */
bool holdsTransactionLeftovers (const juce::File& commonFiles)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator (commonFiles, true, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().startsWith (".nv-") || entry.getFile().getFileName() == "transaction.json")
            return true;

    return false;
}

/** One scenario: the machine before, the staged release, and the machine after a commit that
    was not interrupted. */
class Scenario
{
public:
    Scenario (const juce::String& editionToInstall, const juce::String& versionToInstall,
              const std::function<void (const juce::File&)>& prepare)
        : edition (editionToInstall), version (versionToInstall)
    {
        prepare (initial());

        for (const auto& name : { "Tessary " + edition, juce::String ("Rovenna") })
            for (const auto& file :
                 { "Contents/x86_64-win/" + name + ".vst3", juce::String ("Contents/Resources/moduleinfo.json") })
                nv::test::writeText (staging().getChildFile ("VST3/" + name + ".vst3/" + file),
                                     "new " + name + " " + file);

        oldSide = snapshotOf (initial());
        const auto clean = freshCopy ("clean");
        EXPECT_EQ (commit (clean, {}).exitCode, 0);
        newSide = snapshotOf (clean);
    }

    /** A copy of the machine before the commit. */
    juce::File freshCopy (const juce::String& name) const
    {
        const auto copy = scratch / ("runs/" + name + "/Common Files");
        copy.deleteRecursively (false);
        copy.createDirectory();
        initial().copyDirectoryTo (copy);
        return copy;
    }

    /** Runs the commit on the machine, under strace with the given extra arguments. */
    nv::test::ProcessResult commit (const juce::File& commonFiles, const juce::StringArray& straceArguments) const
    {
        auto command = nv::test::straceCommand ({ "-f", "-qq", "-o", "/dev/null" });
        command.addArray (straceArguments);
        command.addArray ({ NV_COMMIT_ONCE, commonFiles.getChildFile ("Norvane/Installer").getFullPathName(),
                            commonFiles.getChildFile ("VST3").getFullPathName(), staging().getFullPathName(), edition,
                            version });
        return nv::test::runProcess (command);
    }

    /** The installer's own recovery of the machine, under strace with the given extra arguments. */
    static nv::test::ProcessResult recover (const juce::File& commonFiles, const juce::StringArray& straceArguments)
    {
        const nv::test::ScopedEnvironment environment ("CommonProgramFiles", commonFiles.getFullPathName());
        auto command = nv::test::straceCommand ({ "-f", "-qq", "-o", "/dev/null" });
        command.addArray (straceArguments);
        command.addArray ({ NV_INSTALLER_CLI, "recover" });
        return nv::test::runProcess (command);
    }

    /** True when the machine holds one side whole and nothing of the transaction is left. */
    bool isConsistent (const juce::File& commonFiles) const
    {
        const auto now = snapshotOf (commonFiles);
        return (now == oldSide || now == newSide) && ! holdsTransactionLeftovers (commonFiles);
    }

    /** How many times an uninterrupted run calls each operation. */
    std::map<juce::String, int> callCounts (const std::function<void (const juce::StringArray&)>& run)
    {
        std::map<juce::String, int> counts;
        const auto trace = scratch / "trace.txt";
        run ({ "-o", trace.getFullPathName(), "-e", "trace=" + operations.joinIntoString (",") });

        for (const auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
        {
            const auto name =
                line.fromFirstOccurrenceOf (" ", false, false).trimStart().upToFirstOccurrenceOf ("(", false, false);

            if (operations.contains (name))
                ++counts[name];
        }

        return counts;
    }

    nv::test::ScratchFolder scratch;
    juce::String edition, version;
    Snapshot oldSide, newSide;

private:
    juce::File initial() const { return scratch / "initial/Common Files"; }
    juce::File staging() const { return scratch / "stage"; }
};

juce::StringArray killAt (const juce::String& operation, int call)
{
    return { "--inject=" + operation + ":signal=KILL:when=" + juce::String (call) };
}

/** Kills the commit at every call of every operation, recovers, and checks the machine. Then
    kills the recovery of the last open and of the first committed state at every call of its
    own, recovers once more, and checks again. */
void crashEverywhere (Scenario& scenario)
{
    int points = 0, consistent = 0, run = 0;
    std::optional<std::pair<juce::String, int>> lastOpen, firstCommitted;

    const auto commitCounts = scenario.callCounts ([&] (const juce::StringArray& trace)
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

            const auto recovered = Scenario::recover (machine, {});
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
        const auto recoveryCounts = scenario.callCounts (
            [&, operation = operation, call = call] (const juce::StringArray& trace)
            {
                const auto machine = scenario.freshCopy ("count");
                scenario.commit (machine, killAt (operation, call));
                Scenario::recover (machine, trace);
            });

        for (const auto& [recoveryOperation, count] : recoveryCounts)
            for (int recoveryCall = 1; recoveryCall <= count; ++recoveryCall)
            {
                const auto machine = scenario.freshCopy (juce::String (++run));
                scenario.commit (machine, killAt (operation, call));
                Scenario::recover (machine, killAt (recoveryOperation, recoveryCall));
                const auto recovered = Scenario::recover (machine, {});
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

void installBundle (const juce::File& commonFiles, const juce::String& path, const juce::String& which)
{
    nv::test::writeText (commonFiles.getChildFile ("VST3/" + path + "/Contents/x86_64-win/binary"), which);
}

TEST (CrashRecovery, FreshInstall)
{
    Scenario scenario ("Free", "1.4.0", [] (const juce::File& commonFiles) { commonFiles.createDirectory(); });
    crashEverywhere (scenario);
}

TEST (CrashRecovery, UpgradeOverABetaWithLegacyBundles)
{
    Scenario scenario ("Premium", "2.0.1",
                       [] (const juce::File& commonFiles)
                       {
                           for (const auto& path :
                                { "Tessary Premium.vst3", "Rovenna.vst3", "Tessary Premium Beta.vst3",
                                  "Rovenna Beta.vst3", "Norvane/Tessary Premium.vst3", "Norvane/Rovenna.vst3",
                                  "Norvane/Tessary Premium Beta.vst3", "Norvane/Rovenna Beta.vst3" })
                               installBundle (commonFiles, path, juce::String ("old ") + path);

                           nv::test::writeText (commonFiles.getChildFile ("Norvane/Installer/premium-release.json"),
                                                "receipt of 2.0.0");
                       });
    crashEverywhere (scenario);
}
} // namespace
