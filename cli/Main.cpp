// norvane-installer-cli: the installer without its window, for scripts and administrators. It
// prints the lines the window shows, never asks for input, and exits with 0 on success, 1 on a
// failure (its message on standard error), 2 on a usage error, 3 on a failure that may pass if
// the same command is run again later, and 130 when Ctrl+C stopped it before anything changed.

#include "base/Cancellation.h"
#include "base/Failure.h"
#include "base/ProductVersion.h"
#include "install/InstallRun.h"
#include "install/InstalledBundles.h"
#include "install/ReleaseLookup.h"
#include "install/StartupRecovery.h"
#include "install/ThisMachine.h"
#include "install/UninstallRun.h"
#include "platform/HostEnvironment.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/ReleaseStatus.h"

#include <functional>
#include <iostream>

namespace
{
constexpr int failed = 1;
constexpr int usageError = 2;
constexpr int tryAgainLater = 3;
/** As a shell reports a command that SIGINT ended. */
constexpr int interrupted = 130;

int exitCodeOf (nv::Failure::Kind kind)
{
    switch (kind)
    {
    case nv::Failure::Kind::later:
        return tryAgainLater;
    case nv::Failure::Kind::cancelled:
        return interrupted;
    case nv::Failure::Kind::refused:
        break;
    }

    return failed;
}

const char* const usage =
    "usage: norvane-installer-cli check EDITION   look up the newest signed release (EDITION: Free or Premium)\n"
    "       norvane-installer-cli install EDITION [--repair]\n"
    "                                             install or update an edition from its newest signed release;\n"
    "                                             --repair installs it again when it is up to date\n"
    "       norvane-installer-cli uninstall EDITION\n"
    "                                             remove what this installer installed of an edition (the\n"
    "                                             shared Rovenna stays while the other edition is installed)\n"
    "       norvane-installer-cli status          show what this installer installed, and where, and the keys\n"
    "                                             that vouch for it\n"
    "       norvane-installer-cli recover         finish or roll back an interrupted installation\n"
    "       norvane-installer-cli --version       print the installer's version\n"
    "exit codes: 0 done; 1 refused or failed; 2 usage; 3 try again later (cannot connect, the service\n"
    "failing, an interrupted download, an audio application or another installation running, more new\n"
    "roots of release keys than one check takes);\n"
    "130 stopped by Ctrl+C with nothing changed (once changes are committed, Ctrl+C waits for their end)\n";

void printStatus (const juce::String& line)
{
    std::cout << line << std::endl;
}

void printStatusLine (const nv::Progress& progress)
{
    printStatus (progress.line);
}

/** A lookup takes a release that rolls out in this installer's turn; its notes follow its lines,
    indented under a line of their own, where it has any. */
int check (const nv::Installation& installation, const juce::String& edition, const nv::Cancellation& cancellation)
{
    const auto notes =
        nv::releaseNotesOf (nv::lookUpRelease (installation, edition, printStatusLine, cancellation).release);

    if (notes.isEmpty())
        return 0;

    printStatus ("What's new:");

    for (const auto& line : juce::StringArray::fromLines (notes.trimCharactersAtEnd ("\n")))
        printStatus (line.isEmpty() ? line : "  " + line);

    return 0;
}

int status (const nv::Installation& installation)
{
    for (const char* edition : nv::editionNames)
        printStatus (juce::String (edition) + ": "
                     + nv::editionStatusLine (edition, nv::readReceipt (installation, edition),
                                              nv::hasBundlesOfEdition (installation, edition)));

    // The receipts say what the last transaction installed; one that was interrupted may still
    // be rolled back to what was there before.
    if (nv::hasInterruptedInstall (installation.stateFolder))
        printStatus (nv::interruptedInstallLine());

    for (const auto& [format, folder] : installation.pluginRoots)
        printStatus (format + " plug-in folder: " + folder.getFullPathName());

    // The editions share Rovenna, so the one in place may have come with the other edition.
    for (const auto& line : nv::bundleOriginLines (installation))
        printStatus (line);

    // Which keys vouch for what is installed, for the vendor's support.
    printStatus (nv::releaseKeysLine (installation));

    for (const char* edition : nv::editionNames)
        if (const auto line = nv::receiptLine (edition, nv::readReceipt (installation, edition)); line.isNotEmpty())
            printStatus (line);

    return 0;
}
/** Prints an install's progress. On a terminal the download's lines redraw one line in place;
    otherwise a download line is printed only once a few more megabytes have arrived, so that a
    log stays readable. */
class ProgressPrinter
{
public:
    ProgressPrinter() = default;

    /** A failure's message starts on a line of its own. */
    ~ProgressPrinter()
    {
        if (redrawing)
            std::cout << std::endl;
    }

    void operator() (const nv::Progress& progress)
    {
        const auto& line = progress.line;

        if (line.isEmpty())
            return;

        if (progress.measure.has_value() && progress.measure->step == nv::InstallStep::download)
        {
            if (terminal)
            {
                std::cout << "\r" << line << std::flush;
                redrawing = true;
                return;
            }

            const auto bytes = progress.measure->done;

            if (shownBytes >= 0 && bytes - shownBytes < bytesBetweenLines)
                return;

            shownBytes = bytes;
        }
        else if (std::exchange (redrawing, false))
        {
            std::cout << "\n";
        }

        printStatus (line);
    }

private:
    static constexpr juce::int64 bytesBetweenLines = 8 * 1048576;
    bool terminal = nv::platform::isStandardOutputATerminal();
    bool redrawing = false;
    juce::int64 shownBytes = -1;

    JUCE_DECLARE_NON_COPYABLE (ProgressPrinter)
};

int install (const nv::Installation& installation, const juce::String& edition, bool repair,
             nv::Cancellation& cancellation)
{
    // As the window does at start: an interrupted installation is finished or rolled back first,
    // but never while an audio application might be using the plug-ins.
    printStatus ("Checking running audio apps...");
    const auto recovered = nv::recoverAtStart (installation, printStatusLine);

    try
    {
        // The person asked for the edition by name: a release that rolls out is taken at once.
        const auto [release, installed] = nv::lookUpRelease (installation, edition, printStatusLine, cancellation,
                                                             { nv::ReleaseChannel::stable, true });

        if (installed == release.version && ! repair)
        {
            const auto unlike = nv::bundleNotAsReceiptsSay (installation, release);

            if (unlike.isEmpty())
            {
                printStatus ("Already up to date: " + release.version + " / " + edition + ".");
                return 0;
            }

            printStatus (unlike + " Installing " + release.version + " / " + edition + " again.");
        }

        // The install hands its callback on by value; copies of a reference share one printer,
        // so the line after a redrawn download line starts on a line of its own.
        ProgressPrinter printer;
        printStatus (nv::outcomeLine (nv::runInstall (installation, release, std::ref (printer), cancellation)));
        return 0;
    }
    catch (const nv::Cancelled&)
    {
        throw nv::cancelledAfter (recovered);
    }
}

int uninstall (const nv::Installation& installation, const juce::String& edition, nv::Cancellation& cancellation)
{
    printStatus ("Checking running audio apps...");
    ProgressPrinter printer;
    printStatus (nv::outcomeLine (nv::runUninstall (installation, edition, std::ref (printer), cancellation)));
    return 0;
}

int recover (const nv::Installation& installation)
{
    nv::refuseWhileAudioAppsRun (installation);
    printStatus (nv::recoveryOutcomeLine (nv::lockAndRecover (installation)));
    return 0;
}

/** What is wrong with a command line, or nothing when it names a command with its arguments. */
juce::String usageProblem (const juce::StringArray& args)
{
    if (args.isEmpty())
        return "no command given";

    const auto& command = args[0];

    if (command == "check" || command == "install" || command == "uninstall")
    {
        if (args.size() == 1)
            return command + " needs an edition: Free or Premium";

        if (! nv::isKnownEdition (args[1]))
            return "unknown edition " + args[1].quoted() + ": use Free or Premium, as written here";

        if (args.size() == 2 || (command == "install" && args.size() == 3 && args[2] == "--repair"))
            return {};

        return command + (command == "install" ? " takes one edition and --repair" : " takes one edition") + ", not "
               + args.joinIntoString (" ", 1).quoted();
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

    if (args.size() == 1 && args[0] == "--version")
    {
        std::cout << "norvane-installer-cli " << nv::productVersion << "\n";
        return 0;
    }

    if (const auto problem = usageProblem (args); problem.isNotEmpty())
    {
        std::cerr << "norvane-installer-cli: " << problem << "\n" << usage;
        return usageError;
    }

    // Ctrl+C stops a lookup, a download or staging, which change nothing; a transaction, once
    // begun, runs to its end, as does a recovery, which never looks at the request.
    nv::Cancellation cancellation;
    nv::platform::
        routeInterruptsTo (cancellation,
                           "The installer is committing its changes and cannot be stopped; it ends shortly.\n");

    try
    {
        const auto installation = nv::thisMachine();

        if (args[0] == "check")
            return check (installation, args[1], cancellation);

        if (args[0] == "install")
            return install (installation, args[1], args.size() == 3, cancellation);

        if (args[0] == "uninstall")
            return uninstall (installation, args[1], cancellation);

        return args[0] == "status" ? status (installation) : recover (installation);
    }
    catch (const nv::Failure& failure)
    {
        std::cerr << failure.what() << std::endl;
        return exitCodeOf (failure.kind);
    }
    catch (const std::exception& failure)
    {
        std::cerr << failure.what() << std::endl;
        return failed;
    }
}
