// The install commit on real folders: what each kind of install leaves, and a veto that rolls
// everything back.

#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "transaction/InstallCommit.h"

#include "transaction/Recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
/** A plug-in folder, an installer state folder and a staging folder. */
struct Machine
{
    nv::test::ScratchFolder scratch;
    juce::File vst3 = scratch / "VST3";
    juce::File state = scratch / "state";
    juce::File staging = scratch / "stage";
    nv::InstallRoots roots { { "VST3", vst3 } };
    juce::StringArray progress;

    /** Stages the release's two bundles, each holding one file that names its bundle. */
    nv::Release stage (const juce::String& edition, const juce::String& version)
    {
        for (const auto& name : { nv::productDisplayName (edition, version), nv::sharedPluginDisplayName (version) })
            nv::test::writeText (staging.getChildFile ("VST3/" + name + ".vst3/Contents/x86_64-win/binary"),
                                 "new " + name);

        return { version, juce::String::repeatedString ("ab", 32), edition, "windows-x64", "receipt of " + version };
    }

    void commit (const nv::Release& release, std::function<void()> beforeApply = {})
    {
        nv::commitInstall (
            release, staging, state, roots, [this] (const juce::String& line) { progress.add (line); },
            std::move (beforeApply));
    }

    /** Every entry of the plug-in folder, hidden ones included, one level down into "Norvane". */
    juce::StringArray pluginFolder() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (vst3, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName() + " = " + bundleAt (entry.getFile()));

        for (const auto& entry : juce::RangedDirectoryIterator (vst3.getChildFile ("Norvane"), false, "*",
                                                                juce::File::findFilesAndDirectories))
            names.add ("Norvane/" + entry.getFile().getFileName() + " = " + bundleAt (entry.getFile()));

        names.sort (false);
        return names;
    }

    static juce::String bundleAt (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/x86_64-win/binary").loadFileAsString();
    }

    /** The id of the transaction whose journal is on disk. */
    juce::String journalId() const
    {
        return juce::JSON::parse (state.getChildFile ("transaction.json"))["id"].toString();
    }

    void install (const juce::String& path, const juce::String& which) const
    {
        nv::test::writeText (vst3.getChildFile (path + "/Contents/x86_64-win/binary"), which);
    }
};

TEST (InstallCommit, FirstInstallLeavesTheBundlesAndTheReceiptOnly)
{
    Machine machine;
    machine.commit (machine.stage ("Free", "1.4.0"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_EQ (machine.state.getChildFile ("free-release.json").loadFileAsString(), "receipt of 1.4.0");
    EXPECT_EQ (machine.state.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "a journal was left";
    EXPECT_EQ (machine.progress, juce::StringArray ({ "Installing / Tessary Free.vst3", "Installing / Rovenna.vst3" }));
    EXPECT_TRUE (machine.staging.getChildFile ("VST3/Rovenna.vst3/Contents/x86_64-win/binary").existsAsFile())
        << "the staging folder is copied from, not moved from";
}

TEST (InstallCommit, ReinstallReplacesTheInstalledBundles)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    machine.install ("Tessary Free.vst3/Contents/Resources/gone.txt", "a file the new bundle does not have");
    machine.commit (machine.stage ("Free", "1.4.0"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_FALSE (machine.vst3.getChildFile ("Tessary Free.vst3/Contents/Resources/gone.txt").exists());
}

TEST (InstallCommit, StableOverBetaRetiresTheSameEditionsBetaAndTheLegacyBundles)
{
    Machine machine;
    machine.install ("Tessary Premium Beta.vst3", "beta");
    machine.install ("Rovenna Beta.vst3", "shared beta");
    machine.install ("Tessary Free Beta.vst3", "other edition's beta");
    machine.install ("Norvane/Tessary Premium.vst3", "legacy");
    machine.install ("Norvane/Rovenna Beta.vst3", "legacy shared beta");
    machine.install ("Norvane/Tessary Free.vst3", "legacy of the other edition");
    machine.commit (machine.stage ("Premium", "2.0.1"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Norvane = ", "Norvane/Tessary Free.vst3 = legacy of the other edition",
                                    "Rovenna.vst3 = new Rovenna", "Tessary Free Beta.vst3 = other edition's beta",
                                    "Tessary Premium.vst3 = new Tessary Premium" }));
    EXPECT_EQ (machine.progress,
               juce::StringArray ({ "Installing / Tessary Premium.vst3", "Installing / Rovenna.vst3",
                                    "Installing / Tessary Premium Beta.vst3", "Installing / Rovenna Beta.vst3",
                                    "Installing / Tessary Premium.vst3", "Installing / Rovenna Beta.vst3" }));
}

TEST (InstallCommit, BetaRetiresNothing)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "stable");
    machine.install ("Norvane/Tessary Free.vst3", "legacy");
    machine.commit (machine.stage ("Free", "1.5.0-beta.1"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Norvane = ", "Norvane/Tessary Free.vst3 = legacy",
                                    "Rovenna Beta.vst3 = new Rovenna Beta",
                                    "Tessary Free Beta.vst3 = new Tessary Free Beta", "Tessary Free.vst3 = stable" }));
}

TEST (InstallCommit, AVetoBeforeTheFirstMoveRollsEverythingBack)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Tessary Free Beta.vst3", "beta");
    nv::test::writeText (machine.state.getChildFile ("free-release.json"), "previous receipt");
    const auto before = machine.pluginFolder();
    const auto release = machine.stage ("Free", "1.4.0");
    juce::StringArray seenAtVeto;

    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       machine.commit (release,
                                       [&]
                                       {
                                           seenAtVeto = machine.pluginFolder();
                                           throw nv::Failure (
                                               "Save your session and quit these audio apps first: REAPER");
                                       });
                   }),
               "Save your session and quit these audio apps first: REAPER");

    EXPECT_EQ (seenAtVeto.size(), before.size() + 2) << "both new copies were beside their destinations";
    EXPECT_EQ (machine.pluginFolder(), before);
    EXPECT_EQ (machine.state.getChildFile ("free-release.json").loadFileAsString(), "previous receipt");
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_TRUE (machine.progress.isEmpty());
}

TEST (InstallCommit, AFailedMoveRollsBackAndLeavesTheInstalledBundles)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    machine.install ("Rovenna Beta.vst3", "shared beta");
    const auto release = machine.stage ("Free", "1.4.0");
    juce::String blocked;

    // Just before the moves, something puts non-empty folders where the shared bundle and the
    // retired beta would be moved aside: the first move succeeds, the second cannot.
    const auto failure = nv::test::failureOf (
        [&]
        {
            machine.commit (release,
                            [&]
                            {
                                const auto id = machine.journalId();
                                blocked = ".nv-old-" + id + "-Rovenna.vst3";
                                machine.install (blocked, "a stranger");
                                machine.install (".nv-old-" + id + "-Rovenna Beta.vst3", "another stranger");
                            });
        });

    EXPECT_EQ (failure, "Update destination is occupied: " + blocked);
    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray (std::initializer_list<juce::String> {
                   blocked.replace ("Rovenna.vst3", "Rovenna Beta.vst3") + " = another stranger",
                   blocked + " = a stranger", "Rovenna Beta.vst3 = shared beta", "Rovenna.vst3 = old Rovenna",
                   "Tessary Free.vst3 = old Tessary Free" }));
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_EQ (machine.progress, juce::StringArray ({ "Installing / Tessary Free.vst3" }));
}

/** Sets or clears a file's immutable flag: while it is set, not even root can delete the file.
    False where the file system has no such flag. */
bool setImmutable (const juce::File& file, bool immutable)
{
    const int fd = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

    if (done)
    {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
    }

    if (fd >= 0)
        close (fd);

    return done;
}

TEST (InstallCommit, ARollBackThatCannotDeleteKeepsTheJournalForLater)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    const auto release = machine.stage ("Free", "1.4.0");
    juce::File undeletable;

    // The first new bundle goes in holding a file that cannot be deleted; the second move fails,
    // so the roll back must delete the first new bundle, and cannot.
    const auto failure = nv::test::failureOf (
        [&]
        {
            machine.commit (release,
                            [&]
                            {
                                const auto id = machine.journalId();
                                undeletable = machine.vst3.getChildFile (
                                    ".nv-new-" + id + "-Tessary Free.vst3/Contents/x86_64-win/binary");

                                if (! setImmutable (undeletable, true))
                                    undeletable = juce::File();

                                machine.install (".nv-old-" + id + "-Rovenna.vst3", "a stranger");
                            });
        });
    const juce::ScopeGuard deletable { [&] {
        setImmutable (machine.vst3.getChildFile ("Tessary Free.vst3/Contents/x86_64-win/binary"), false);
    } };

    if (undeletable == juce::File())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    EXPECT_EQ (failure, "Update interrupted; recovery needs attention: Cannot remove interrupted replacement.");
    EXPECT_TRUE (machine.state.getChildFile ("transaction.json").existsAsFile());

    // Once the file can go, the next recovery finishes the roll back.
    ASSERT_TRUE (setImmutable (machine.vst3.getChildFile ("Tessary Free.vst3/Contents/x86_64-win/binary"), false));
    EXPECT_EQ (nv::recoverInterruptedInstall (machine.state, machine.roots), nv::RecoveryOutcome::rolledBack);
    EXPECT_EQ (machine.bundleAt (machine.vst3.getChildFile ("Tessary Free.vst3")), "old Tessary Free");
    EXPECT_EQ (machine.bundleAt (machine.vst3.getChildFile ("Rovenna.vst3")), "old Rovenna");
}

TEST (InstallCommit, RefusesAMissingStagedBundleBeforeWritingAJournal)
{
    Machine machine;
    const auto release = machine.stage ("Free", "1.4.0");
    machine.staging.getChildFile ("VST3/Rovenna.vst3").deleteRecursively();

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (release); }), "Missing staged plugin.");
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_EQ (machine.pluginFolder(), juce::StringArray());
}
} // namespace
