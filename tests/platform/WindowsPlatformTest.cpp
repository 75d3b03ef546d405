// The Windows platform layer against the real system (under Wine in CI): the known folder of
// Common Files, the process walk, the named mutex between threads and processes, and moves that
// never replace anything. What Wine cannot show (links, junctions, reparse points) is skipped
// with the reason, for a real Windows machine to check.

#include "base/Failure.h"
#include "fixtures/FailureOf.h"
#include "platform/FileSystem.h"
#include "release/HostEnvironment.h"
#include "transaction/DestinationSafety.h"
#include "transaction/InstallerLock.h"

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

/** Waits, at most 30 seconds, for a condition that another process brings about. */
bool eventually (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (20);
    }

    return true;
}

/** A new empty folder in the temporary folder, deleted with everything in it when it goes. */
struct ScratchFolder
{
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nv-test", "");
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively (false); }
};

juce::File helperProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (NV_WINDOWS_HELPER);
}

TEST (WindowsPlatform, CommonFilesIsTheSystemsKnownFolder)
{
    const auto vst3 = nv::pluginInstallRoots().at ("VST3");
    EXPECT_EQ (vst3.getFileName(), "VST3");
    EXPECT_EQ (vst3.getParentDirectory().getFileName(), "Common Files");
    EXPECT_TRUE (vst3.getParentDirectory().isDirectory()) << vst3.getFullPathName();
    EXPECT_EQ (nv::installerStateFolder(), vst3.getParentDirectory().getChildFile ("Norvane\\Installer"));
}

TEST (WindowsPlatform, FindsAProgramRunningUnderAnAudioHostsName)
{
    ScratchFolder scratch;
    const auto host = scratch.folder.getChildFile ("Cubase14.exe");
    ASSERT_TRUE (helperProgram().copyFileTo (host));

    juce::ChildProcess cubase;
    ASSERT_TRUE (cubase.start (juce::StringArray { host.getFullPathName(), "sleep" }, 0));
    EXPECT_TRUE (eventually ([] { return nv::findRunningAudioApps().contains ("Cubase14"); }))
        << "found: " << nv::findRunningAudioApps();

    cubase.kill();
    EXPECT_TRUE (eventually ([] { return ! nv::findRunningAudioApps().contains ("Cubase14"); }));
}

TEST (WindowsPlatform, TheNamedMutexRefusesAnotherThreadAndProcessAndIsTakenOverFromADeadHolder)
{
    const auto refusal = [] { return nv::test::failureOf ([] { const nv::InstallerLock second; }); };

    {
        const nv::InstallerLock first;
        juce::String fromAnotherThread;
        std::thread other ([&] { fromAnotherThread = refusal(); });
        other.join();
        EXPECT_EQ (fromAnotherThread, "Another Norvane installation is running.");
    }

    ScratchFolder scratch;
    const auto held = scratch.folder.getChildFile ("held");
    juce::ChildProcess holder;
    ASSERT_TRUE (
        holder.start (juce::StringArray { helperProgram().getFullPathName(), "hold-lock", held.getFullPathName() }, 0));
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

TEST (WindowsPlatform, FoldersCanBeFlushed)
{
    ScratchFolder scratch;
    EXPECT_TRUE (nv::platform::syncFolder (scratch.folder));
    EXPECT_FALSE (nv::platform::syncFolder (scratch.folder.getChildFile ("missing")));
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
