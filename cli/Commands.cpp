#include "Commands.h"

#include "JsonReport.h"

#include "install/ChannelChoice.h"
#include "install/GoBackRun.h"
#include "install/InstallRun.h"
#include "install/InstalledBundles.h"
#include "install/KeptRelease.h"
#include "install/ReleaseLookup.h"
#include "install/StartupRecovery.h"
#include "install/UninstallRun.h"
#include "platform/HostEnvironment.h"
#include "release/ReleaseControls.h"
#include "release/ReleaseStatus.h"
#include "transaction/InstallerLock.h"
#include "transaction/Recovery.h"

namespace nv::cli
{
namespace
{
constexpr int failed = 1;
constexpr int tryAgainLater = 3;
/** As a shell reports a command that SIGINT ended. */
constexpr int interrupted = 130;

nlohmann::json versionOrNull (const juce::String& version)
{
    return version.isNotEmpty() ? nlohmann::json (version.toStdString()) : nlohmann::json();
}

/** The channel that the --beta option asks for, or else the one the edition follows here. */
ReleaseChannel channelAskedFor (const Run& run, const CommandLine& line)
{
    return line.beta ? ReleaseChannel::beta : channelChosenBy (run.installation, line.edition).channel;
}
} // namespace

int exitCodeOf (Failure::Kind kind)
{
    switch (kind)
    {
    case Failure::Kind::later:
        return tryAgainLater;
    case Failure::Kind::cancelled:
        return interrupted;
    case Failure::Kind::refused:
        break;
    }

    return failed;
}

nlohmann::json bringUpToDate (const Run& run, const juce::String& edition, const ReleaseChoice& choice, bool repair)
{
    const auto& installation = run.installation;
    auto& output = run.output;
    const auto [release, installed] =
        lookUpRelease (installation, edition, output.callback(), run.cancellation, choice);
    nlohmann::json outcome { { "edition", edition.toStdString() }, { "version", release.version.toStdString() } };

    if (installed == release.version && ! repair)
    {
        const auto unlike = bundleNotAsReceiptsSay (installation, release);

        if (unlike.isEmpty())
        {
            output ("Already up to date: " + release.version + " / " + edition + ".");
            outcome["upToDate"] = true;
            return outcome;
        }

        output (unlike + " Installing " + release.version + " / " + edition + " again.");
    }

    output (outcomeLine (runInstall (installation, release, output.callback(), run.cancellation)));
    outcome["upToDate"] = false;
    return outcome;
}

/** A lookup takes a release that rolls out in this installer's turn; its notes follow its lines,
    indented under a line of their own, where it has any. */
int check (const Run& run, const CommandLine& line)
{
    const auto found = lookUpRelease (run.installation, line.edition, run.output.callback(), run.cancellation,
                                      { channelAskedFor (run, line), false });
    run.report["release"] = releaseJson (found.release);
    run.report["installed"] = versionOrNull (found.installedVersion);
    const auto notes = releaseNotesOf (found.release);

    if (notes.isEmpty())
        return 0;

    run.output ("What's new:");

    for (const auto& noteLine : juce::StringArray::fromLines (notes.trimCharactersAtEnd ("\n")))
        run.output (noteLine.isEmpty() ? noteLine : "  " + noteLine);

    return 0;
}

int install (const Run& run, const CommandLine& line)
{
    // As the window does at start: an interrupted installation is finished or rolled back first,
    // but never while an audio application might be using the plug-ins.
    run.output ("Checking running audio apps...");
    const auto recovered = recoverAtStart (run.installation, run.output.callback());

    try
    {
        // The person asked for the edition by name: a release that rolls out is taken at once.
        run.report["outcome"] = bringUpToDate (run, line.edition, { channelAskedFor (run, line), true }, line.repair);
        return 0;
    }
    catch (const Cancelled&)
    {
        throw cancelledAfter (recovered);
    }
}

int uninstall (const Run& run, const CommandLine& line)
{
    run.output ("Checking running audio apps...");
    const auto removed = runUninstall (run.installation, line.edition, run.output.callback(), run.cancellation);
    run.report["removed"] = { { "edition", removed.edition.toStdString() },
                              { "version", versionOrNull (removed.version) } };
    run.output (outcomeLine (removed));
    return 0;
}

int goBack (const Run& run, const CommandLine& line)
{
    run.output ("Checking running audio apps...");
    const auto wentBack = runGoBack (run.installation, line.edition, run.output.callback(), run.cancellation);
    run.report["outcome"] = { { "edition", wentBack.edition.toStdString() },
                              { "version", wentBack.version.toStdString() } };
    run.output (wentBackLine (wentBack));
    return 0;
}

int removeCopy (const Run& run, const CommandLine& line)
{
    const auto name = productName (line.edition);
    const auto kept = keptPreviousRelease (run.installation, line.edition);
    const bool anyKept = keptFolderOf (run.installation, line.edition).isDirectory();
    // An install keeping its copies meanwhile would see them go halfway.
    const InstallerLock lock (run.installation.lockName);
    removeKeptRelease (run.installation, line.edition);
    run.report["removed"] = { { "edition", line.edition.toStdString() }, { "goBackTo", kept.has_value() } };

    if (kept.has_value())
        run.output ("Removed the kept copy of " + name + " " + kept->release.version + " (" + megabytes (kept->bytes)
                    + " MB).");
    else
        run.output (anyKept ? "Removed the kept copy of " + name + "." : "No copy of " + name + " is kept.");

    return 0;
}

int status (const Run& run)
{
    const auto& installation = run.installation;
    auto& output = run.output;

    for (const char* edition : editionNames)
    {
        output (juce::String (edition) + ": "
                + editionStatusLine (edition, readReceipt (installation, edition),
                                     hasBundlesOfEdition (installation, edition)));

        if (const auto kept = keptPreviousRelease (installation, edition))
            output ("  Can go back to " + kept->release.version + " from a kept copy of " + megabytes (kept->bytes)
                    + " MB: norvane-installer-cli go-back " + edition);
    }

    // The receipts say what the last transaction installed; one that was interrupted may still
    // be rolled back to what was there before.
    if (hasInterruptedInstall (installation.stateFolder))
        output (interruptedInstallLine());

    for (const auto& [format, folder] : installation.pluginRoots)
        output (format + " plug-in folder: " + folder.getFullPathName());

    // The editions share Rovenna, so the one in place may have come with the other edition.
    for (const auto& line : bundleOriginLines (installation))
        output (line);

    // Which keys vouch for what is installed, for the vendor's support.
    output (releaseKeysLine (installation));

    for (const char* edition : editionNames)
        if (const auto line = receiptLine (edition, readReceipt (installation, edition)); line.isNotEmpty())
            output (line);

    return 0;
}

int recover (const Run& run)
{
    refuseWhileAudioAppsRun (run.installation);
    run.output (recoveryOutcomeLine (lockAndRecover (run.installation)));
    return 0;
}
} // namespace nv::cli
