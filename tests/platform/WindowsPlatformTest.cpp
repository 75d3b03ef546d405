// The Windows platform layer against the real system (under Wine in CI): the known folder of
// Common Files, the process walk, the named mutex between threads and processes, moves that
// never replace anything, and an install commit over files that are held open or read-only. What Wine cannot show (links, junctions, reparse points) is skipped
// with the reason, for a real Windows machine to check.

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "fixtures/Eventually.h"
#include "fixtures/FailureOf.h"
#include "fixtures/TestInstallation.h"
#include "install/ThisMachine.h"
#include "platform/FileSystem.h"
#include "platform/HostEnvironment.h"
#include "platform/ProcessList.h"
#include "transaction/InstallCommit.h"
#include "transaction/InstallerLock.h"
#include "transaction/Recovery.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace
{
bool runsUnderWine()
{
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

using nv::test::eventually;

/** A new empty folder in the temporary folder, deleted with everything in it when it goes. */
struct ScratchFolder
{
    juce::File folder;

    explicit ScratchFolder (const juce::File& parent = juce::File::getSpecialLocation (juce::File::tempDirectory))
        : folder (parent.getNonexistentChildFile ("nv-test", ""))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively (false); }
};

juce::File helperProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (NV_WINDOWS_HELPER);
}

TEST (WindowsPlatform, CommonFilesIsTheSystemsKnownFolder)
{
    const auto machine = nv::thisMachine();
    const auto vst3 = machine.pluginRoots.at ("VST3");
    EXPECT_EQ (vst3.getFileName(), "VST3");
    EXPECT_EQ (vst3.getParentDirectory().getFileName(), "Common Files");
    EXPECT_TRUE (vst3.getParentDirectory().isDirectory()) << vst3.getFullPathName();
    EXPECT_EQ (machine.stateFolder, vst3.getParentDirectory().getChildFile ("Norvane\\Installer"));
}

TEST (WindowsPlatform, FindsAProgramRunningUnderAnAudioHostsName)
{
    ScratchFolder scratch;
    const auto host = scratch.folder.getChildFile ("Cubase14.exe");
    ASSERT_TRUE (helperProgram().copyFileTo (host));

    juce::ChildProcess cubase;
    ASSERT_TRUE (cubase.start (juce::StringArray { host.getFullPathName(), "sleep" }, 0));
    nv::Installation installation;
    installation.runningProcesses = nv::platform::runningProcessNames;
    EXPECT_TRUE (eventually ([&] { return nv::findRunningAudioApps (installation).contains ("Cubase"); }))
        << "found: " << nv::findRunningAudioApps (installation);

    cubase.kill();
    EXPECT_TRUE (eventually ([&] { return ! nv::findRunningAudioApps (installation).contains ("Cubase"); }));
}

TEST (WindowsPlatform, TheNamedMutexRefusesAnotherThreadAndProcessAndIsTakenOverFromADeadHolder)
{
    const auto name = nv::test::uniqueLockName();
    const auto refusal = [&] { return nv::test::failureOf ([&] { const nv::InstallerLock second (name); }); };

    {
        const nv::InstallerLock first (name);
        juce::String fromAnotherThread;
        std::thread other ([&] { fromAnotherThread = refusal(); });
        other.join();
        EXPECT_EQ (fromAnotherThread, "Another Norvane installation is running.");
    }

    ScratchFolder scratch;
    const auto held = scratch.folder.getChildFile ("held");
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { helperProgram().getFullPathName(), "hold-lock",
                                                   held.getFullPathName(), name },
                               0));
    ASSERT_TRUE (eventually ([&] { return held.existsAsFile(); })) << "the second process did not take the lock";
    EXPECT_EQ (refusal(), "Another Norvane installation is running.");

    // Killed while it holds the mutex: the system hands it on as abandoned.
    EXPECT_TRUE (holder.kill());
    EXPECT_TRUE (eventually ([&] { return ! holder.isRunning(); })) << "the holder did not end";
    EXPECT_TRUE (eventually ([&] { return refusal() == "no failure"; }))
        << "the lock of a dead holder was not taken over";
}

TEST (WindowsPlatform, MovesNeverReplaceAndSayWhatTheSystemSaid)
{
    ScratchFolder scratch;
    const auto source = scratch.folder.getChildFile ("Rovenna.vst3");
    ASSERT_TRUE (source.getChildFile ("Contents").createDirectory());
    const auto occupiedByFile = scratch.folder.getChildFile ("file");
    ASSERT_TRUE (occupiedByFile.replaceWithText ("kept"));
    const auto occupiedByFolder = scratch.folder.getChildFile ("folder");
    ASSERT_TRUE (occupiedByFolder.getChildFile ("inside").createDirectory());

    for (const auto& occupied : { occupiedByFile, occupiedByFolder })
    {
        const auto error = nv::platform::renameEntry (source, occupied);
        EXPECT_TRUE (error.isNotEmpty()) << "moved onto " << occupied.getFileName();
        EXPECT_TRUE (source.isDirectory());
    }

    EXPECT_EQ (occupiedByFile.loadFileAsString(), "kept");
    EXPECT_TRUE (occupiedByFolder.getChildFile ("inside").isDirectory());
    EXPECT_EQ (nv::test::failureOf ([&] { nv::moveIntoPlace (source, occupiedByFile); }),
               "Update destination is occupied: file");

    const auto missing = scratch.folder.getChildFile ("missing.vst3");
    const auto failure =
        nv::test::failureOf ([&] { nv::moveIntoPlace (missing, scratch.folder.getChildFile ("free")); });
    EXPECT_TRUE (failure.startsWith ("Could not move missing.vst3: ")) << failure;
    EXPECT_GT (failure.length(), juce::String ("Could not move missing.vst3: ").length())
        << "the system's text is given";

    const auto target = scratch.folder.getChildFile ("moved.vst3");
    nv::moveIntoPlace (source, target);
    EXPECT_TRUE (target.getChildFile ("Contents").isDirectory());
    EXPECT_FALSE (source.exists());
}

// Staging creates every file and folder where nothing is, by the file system's own rule of
// which names are one: letter case here.
TEST (WindowsPlatform, CreatingWhereANameIsTakenInAnotherCaseFails)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Resources.TXT");
    ASSERT_TRUE (file.replaceWithText ("kept"));
    ASSERT_TRUE (scratch.folder.getChildFile ("Contents").createDirectory());

    EXPECT_TRUE (nv::platform::createNewFile (scratch.folder.getChildFile ("resources.txt")).isNotEmpty());
    EXPECT_TRUE (nv::platform::createNewFolder (scratch.folder.getChildFile ("CONTENTS")).isNotEmpty());
    EXPECT_TRUE (nv::platform::createNewFile (scratch.folder.getChildFile ("contents")).isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), "kept");

    EXPECT_EQ (nv::platform::createNewFile (scratch.folder.getChildFile ("new.txt")), "");
    EXPECT_EQ (nv::platform::createNewFolder (scratch.folder.getChildFile ("New")), "");
    EXPECT_TRUE (scratch.folder.getChildFile ("New").isDirectory());
}

TEST (WindowsPlatform, FoldersCanBeFlushed)
{
    ScratchFolder scratch;
    EXPECT_TRUE (nv::platform::syncToDisk (scratch.folder));
    EXPECT_FALSE (nv::platform::syncToDisk (scratch.folder.getChildFile ("missing")));
}

/** A plug-in folder with Free 1.3.0 installed, a state folder, and Free 1.4.0 staged. */
struct Upgrade
{
    ScratchFolder scratch;
    juce::File vst3 = scratch.folder.getChildFile ("VST3");
    juce::File state = scratch.folder.getChildFile ("state");
    juce::File staging = scratch.folder.getChildFile ("stage");
    juce::StringArray progress;

    Upgrade()
    {
        for (const juce::String name : { "Tessary Free", "Rovenna" })
        {
            write (binaryOf (vst3.getChildFile (name + ".vst3")), "old");
            write (binaryOf (staging.getChildFile ("VST3/" + name + ".vst3")), "new");
        }
    }

    static juce::File binaryOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/x86_64-win/" + bundle.getFileName());
    }

    static void write (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** The commit's failure, or "no failure". */
    juce::String commit()
    {
        const nv::Release release { "1.4.0", juce::String::repeatedString ("ab", 32), "Free", "windows-x64",
                                    "receipt of 1.4.0" };
        return nv::test::failureOf (
            [&]
            {
                nv::commitInstall (nv::test::installationOf (state, vst3), release, staging,
                                   [this] (const nv::Progress& report) { progress.add (report.line); }, {});
            });
    }

    /** What each installed bundle holds, and whatever else the plug-in folder and the trash hold. */
    juce::StringArray installed() const
    {
        juce::StringArray seen;

        for (const auto& entry : juce::RangedDirectoryIterator (vst3, false, "*", juce::File::findFilesAndDirectories))
            seen.add (entry.getFile().getFileName() + " = " + binaryOf (entry.getFile()).loadFileAsString());

        for (const auto& entry : juce::RangedDirectoryIterator (state.getChildFile ("trash"), false, "*",
                                                                juce::File::findFilesAndDirectories))
            seen.add ("trash/" + entry.getFile().getFileName());

        seen.sort (false);
        return seen;
    }

    /** Starts a process that holds the path open as a host would, for the milliseconds given
        (0: until it is killed), and waits until it does. */
    bool holdOpen (juce::ChildProcess& holder, const juce::File& path, int milliseconds) const
    {
        const auto marker = scratch.folder.getChildFile ("held");
        marker.deleteFile();
        return holder.start (juce::StringArray { helperProgram().getFullPathName(), "hold-open", path.getFullPathName(),
                                                 marker.getFullPathName(), juce::String (milliseconds) },
                             0)
               && eventually ([&] { return marker.existsAsFile(); });
    }

    juce::File mainBundle() const { return vst3.getChildFile ("Tessary Free.vst3"); }
};

const juce::StringArray oldSide { "Rovenna.vst3 = old", "Tessary Free.vst3 = old" };
const juce::StringArray newSide { "Rovenna.vst3 = new", "Tessary Free.vst3 = new" };

// Windows refuses to rename a folder while a file in it is open; Wine lets the folder go and
// refuses only the file itself. A handle on the bundle's folder is refused by both, so the next
// two tests hold the folder to show the waiting and the roll back, and the third holds the
// plug-in's binary to show what each system does with it.

// A scanner or an antivirus opens a bundle for a moment: its move waits for it, says so, and the
// install goes on.
TEST (WindowsCommit, ABundleHeldOpenForAMomentIsWaitedFor)
{
    Upgrade upgrade;
    juce::ChildProcess holder;
    ASSERT_TRUE (upgrade.holdOpen (holder, upgrade.mainBundle(), 1000));

    EXPECT_EQ (upgrade.commit(), "no failure");
    EXPECT_EQ (upgrade.installed(), newSide);
    EXPECT_TRUE (upgrade.progress.contains ("Tessary Free.vst3 is in use, trying again..."))
        << upgrade.progress.joinIntoString (" | ");
    EXPECT_FALSE (upgrade.state.getChildFile ("transaction.json").exists());
}

// A host that keeps a bundle open: it cannot be moved aside, and the install rolls back with
// nothing changed.
TEST (WindowsCommit, ABundleHeldOpenForGoodRollsBackCleanly)
{
    Upgrade upgrade;
    juce::ChildProcess holder;
    ASSERT_TRUE (upgrade.holdOpen (holder, upgrade.mainBundle(), 0));

    const auto failure = upgrade.commit();
    EXPECT_TRUE (failure.startsWith ("Could not move Tessary Free.vst3: ")) << failure;
    EXPECT_EQ (upgrade.installed(), oldSide);
    EXPECT_FALSE (upgrade.state.getChildFile ("transaction.json").exists());
    holder.kill();
}

// A plug-in's binary held open for good: Windows keeps the bundle where it is and the install
// rolls back; under Wine the bundle moves, and its backup waits in the installer's trash, never
// in the plug-in folder, until a later recovery can delete it.
TEST (WindowsCommit, APluginBinaryHeldOpenForGoodEndsAllOldOrAllNew)
{
    Upgrade upgrade;
    juce::ChildProcess holder;
    ASSERT_TRUE (upgrade.holdOpen (holder, Upgrade::binaryOf (upgrade.mainBundle()), 0));
    const auto failure = upgrade.commit();

    if (runsUnderWine())
    {
        EXPECT_EQ (failure, "no failure");
        const auto installed = upgrade.installed();
        ASSERT_EQ (installed.size(), 3) << installed.joinIntoString (" | ");
        EXPECT_EQ (juce::StringArray (installed.begin(), 2), newSide);
        EXPECT_TRUE (installed[2].startsWith ("trash/") && installed[2].endsWith ("-Tessary Free.vst3"))
            << installed[2];

        holder.kill();
        ASSERT_TRUE (eventually ([&] { return ! holder.isRunning(); }));
        EXPECT_EQ (nv::recoverWhileLocked (upgrade.state, { { "VST3", upgrade.vst3 } }),
                   nv::RecoveryOutcome::nothingToRecover);
        EXPECT_EQ (upgrade.installed(), newSide);
    }
    else
    {
        EXPECT_TRUE (failure.startsWith ("Could not move Tessary Free.vst3: ")) << failure;
        EXPECT_EQ (upgrade.installed(), oldSide);
        holder.kill();
    }

    EXPECT_FALSE (upgrade.state.getChildFile ("transaction.json").exists());
}

// Old installers and copied folders leave read-only files, which the system will not delete
// until the attribute is cleared.
TEST (WindowsCommit, AReadOnlyFileInTheOldBundleStillInstallsAndLeavesNothingBehind)
{
    Upgrade upgrade;
    const auto binary = Upgrade::binaryOf (upgrade.vst3.getChildFile ("Tessary Free.vst3"));
    ASSERT_TRUE (SetFileAttributesW (binary.getFullPathName().toWideCharPointer(), FILE_ATTRIBUTE_READONLY));

    EXPECT_EQ (upgrade.commit(), "no failure");
    EXPECT_EQ (upgrade.installed(), newSide);
    EXPECT_FALSE (upgrade.state.getChildFile ("trash").exists());
}

/** The 8.3 short name the file system gives a folder of the name, or the name itself where it
    gives none. */
juce::String shortNameOf (const juce::File& parent, const juce::String& name)
{
    const auto folder = parent.getChildFile ("names").getChildFile (name);
    EXPECT_TRUE (folder.createDirectory());
    wchar_t shortPath[MAX_PATH] = {};
    EXPECT_GT (GetShortPathNameW (folder.getFullPathName().toWideCharPointer(), shortPath, MAX_PATH), 0u);
    return juce::File (juce::String (shortPath)).getFileName();
}

// Staged on another volume, a bundle is copied beside its destination. A staged folder named as
// the 8.3 short name of another opens that other folder where it is copied first: the copy must
// then fail and roll back, never merge the two.
TEST (WindowsCommit, ACopiedBundleNeverMergesAFolderIntoTheOneItsShortNameNames)
{
    // Under Wine, tools/build-windows.sh maps drive S: to a folder of the host's /dev/shm.
    const juce::File otherVolume ("S:\\");

    if (! runsUnderWine() || ! otherVolume.isDirectory())
        GTEST_SKIP() << "needs a second volume: Wine's drive S:, a folder of the host's /dev/shm";

    Upgrade upgrade;
    const auto alias = shortNameOf (upgrade.scratch.folder, "Resources");

    if (alias == "Resources")
        GTEST_SKIP() << "this file system gives no short names";

    const ScratchFolder elsewhere (otherVolume);
    upgrade.staging = elsewhere.folder.getChildFile ("stage");
    const auto contents = upgrade.staging.getChildFile ("VST3/Tessary Free.vst3/Contents");

    for (const juce::String name : { "Tessary Free", "Rovenna" })
        Upgrade::write (Upgrade::binaryOf (upgrade.staging.getChildFile ("VST3/" + name + ".vst3")), "new");

    // The folder under the short name first, so that its name is its own in the staging folder.
    Upgrade::write (contents.getChildFile (alias + "/alias.txt"), "alias");
    Upgrade::write (contents.getChildFile ("Resources/resources.txt"), "resources");

    const auto failure = upgrade.commit();

    if (failure == "no failure")
    {
        const auto installed = upgrade.vst3.getChildFile ("Tessary Free.vst3/Contents");
        EXPECT_EQ (installed.getChildFile ("Resources")
                       .findChildFiles (juce::File::findFilesAndDirectories, false)
                       .size(),
                   1);
        EXPECT_EQ (installed.getChildFile ("Resources/resources.txt").loadFileAsString(), "resources");
        EXPECT_EQ (installed.getChildFile (alias + "/alias.txt").loadFileAsString(), "alias");
    }
    else
    {
        EXPECT_EQ (failure, "Cannot stage plugin beside its destination.");
        EXPECT_EQ (upgrade.installed(), oldSide);
    }
}

TEST (WindowsPlatform, LinksJunctionsAndReparsePointsAreRefused)
{
    if (runsUnderWine())
        GTEST_SKIP() << "Wine creates no symbolic links or junctions (CreateSymbolicLinkW succeeds and makes nothing); "
                        "a real Windows machine must run this test";

    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory());
    const auto link = scratch.folder.getChildFile ("link");
    ASSERT_TRUE (CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                      target.getFullPathName().toWideCharPointer(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    EXPECT_TRUE (nv::platform::isSymbolicLink (link.getFullPathName()));
    EXPECT_TRUE (nv::platform::hasReparsePoint (link.getFullPathName()));
    EXPECT_EQ (nv::test::failureOf ([&] { nv::rejectLinkedDestination (link.getChildFile ("VST3")); }),
               "A destination contains a symbolic link: " + link.getFullPathName());
}
} // namespace
