// The installer lock between threads and processes, and after its holder is killed.

#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "transaction/InstallerLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace
{
// Checks that a named installer lock refuses a second holder at once, whether a thread or a
// process asks for it, and is free again after its holder leaves scope or is killed. The tests run
// the separate lock holder program for the process cases and compare its error output, or the
// message of the caught failure, with this text. Each test takes a fresh lock name.
const juce::String taken = "Another Norvane installation is running.";

juce::String lockFromAnotherThread (const juce::String& name)
{
    juce::String outcome;
    std::thread other ([&] { outcome = nv::test::failureOf ([&] { const nv::InstallerLock lock (name); }); });
    other.join();
    return outcome;
}

nv::test::ProcessResult lockFromAnotherProcess (const juce::String& name)
{
    return nv::test::runProcess ({ NV_LOCK_HOLDER, "try", name });
}

/** Another process that holds the lock from the moment it has said so until it is killed. */
class HoldingProcess
{
public:
    explicit HoldingProcess (const juce::String& name)
    {
        const auto nameText = name.toStdString();
        int fds[2];
        // Close-on-exec keeps both ends out of the child, apart from the copy made as its standard
        // output.
        EXPECT_EQ (pipe2 (fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        const char* argv[] = { NV_LOCK_HOLDER, "hold", nameText.c_str(), nullptr };
        EXPECT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        // With this end still open here, the read below would wait forever if the child ended
        // without writing.
        close (fds[1]);

        char said[5] {};
        // Four bytes are read of the five the holder prints, and the zeroed fifth ends the string.
        EXPECT_EQ (read (fds[0], said, 4), 4) << "the holder did not take the lock";
        EXPECT_STREQ (said, "held");
        close (fds[0]);
    }

    ~HoldingProcess() { killHard(); }

    void killHard()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            // Waiting until the process has ended lets the caller try the lock straight after.
            waitpid (pid, nullptr, 0);
            // The destructor calls this again after an explicit kill, and must not signal a
            // process number already given up.
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
};

TEST (InstallerLock, RefusesAnotherThreadAndAnotherProcessAtOnce)
{
    const auto name = nv::test::uniqueLockName();
    {
        const nv::InstallerLock lock (name);
        EXPECT_EQ (lockFromAnotherThread (name), taken);
        EXPECT_EQ (lockFromAnotherThread (nv::test::uniqueLockName()), "no failure") << "another name is another lock";

        const auto other = lockFromAnotherProcess (name);
        EXPECT_EQ (other.exitCode, 1);
        EXPECT_EQ (other.err.trimEnd(), taken);
    }

    EXPECT_EQ (lockFromAnotherThread (name), "no failure");
    EXPECT_EQ (lockFromAnotherProcess (name).exitCode, 0);
}

TEST (InstallerLock, IsFreeAgainWhenItsHolderIsKilled)
{
    const auto name = nv::test::uniqueLockName();
    HoldingProcess holder (name);
    EXPECT_EQ (nv::test::failureOf ([&] { const nv::InstallerLock lock (name); }), taken);

    holder.killHard();
    EXPECT_EQ (nv::test::failureOf ([&] { const nv::InstallerLock lock (name); }), "no failure");
}
} // namespace
