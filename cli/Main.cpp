// norvane-installer-cli: the installer without its window, for scripts and administrators. It
// prints the lines the window shows, never asks for input, and exits with 0 on success, 1 on a
// failure (its message on standard error) and 2 on a usage error.

#include "release/HostEnvironment.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseStatus.h"
#include "release/UpdateCheck.h"
#include "transaction/Recovery.h"

#include <iostream>

namespace
{
constexpr int failed = 1;
constexpr int usageError = 2;

const char* const usage =
    "usage: norvane-installer-cli check EDITION   look up the newest signed release (EDITION: Free or Premium)\n"
    "       norvane-installer-cli status          show what this installer installed\n"
    "       norvane-installer-cli recover         finish or roll back an interrupted installation\n";

void printStatus (const juce::String& line)
{
    std::cout << line << std::endl;
}

int check (const juce::String& edition)
{
    printStatus ("Checking the signed release feed...");
    const auto release = nv::fetchLatestRelease (edition);
    printStatus (nv::availableReleaseLine (release, nv::readInstalledRelease (edition)));
    return 0;
}

int status()
{
    for (const char* edition : { "Free", "Premium" })
        printStatus (juce::String (edition) + ": " + nv::installedEditionLine (nv::readInstalledRelease (edition)));

    return 0;
}
int recover()
{
    switch (nv::recoverIfInterrupted (nv::installerStateFolder(), nv::pluginInstallRoots()))
    {
        case nv::RecoveryOutcome::rolledBack: printStatus ("Rolled back an interrupted installation."); break;
        case nv::RecoveryOutcome::finished:   printStatus ("Finished an interrupted installation."); break;
        case nv::RecoveryOutcome::nothingToRecover: printStatus ("No interrupted installation to recover."); break;
    }

    return 0;
}

/** What is wrong with a command line, or nothing when it names a command with its arguments. */
juce::String usageProblem (const juce::StringArray& args)
{
    if (args.isEmpty())
        return "no command given";

    const auto& command = args[0];

    if (command == "check")
    {
        if (args.size() == 1)
            return "check needs an edition: Free or Premium";

        if (args[1] != "Free" && args[1] != "Premium")
            return "unknown edition " + args[1].quoted() + ": use Free or Premium, as written here";

        return args.size() == 2 ? juce::String() : "check takes one edition, not " + args.joinIntoString (" ", 1).quoted();
    }

    if (command == "status" || command == "recover")
        return args.size() == 1 ? juce::String() : command + " takes no arguments";

    return "unknown command " + command.quoted();
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        std::cout << usage;
        return 0;
    }

    if (const auto problem = usageProblem (args); problem.isNotEmpty())
    {
        std::cerr << "norvane-installer-cli: " << problem << "\n" << usage;
        return usageError;
    }

    try
    {
        if (args[0] == "check")
            return check (args[1]);

        return args[0] == "status" ? status() : recover();
    }
    catch (const std::exception& failure)
    {
        std::cerr << failure.what() << std::endl;
        return failed;
    }
}
