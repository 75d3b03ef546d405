#include "transaction/Recovery.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "platform/FileSystem.h"
#include "release/InstalledRelease.h"
#include "release/Release.h"
#include "release/SignedRelease.h"
#include "transaction/DestinationSafety.h"
#include "transaction/InstallerLock.h"
#include "transaction/Journal.h"

namespace nv
{
namespace
{
/** Deletes a file or a folder tree without following links; a path that is not there is gone
    already. */
void deleteOrFail (const juce::File& path, const juce::String& message)
{
    requireThat (! path.exists() || path.deleteRecursively (false), message);
}

juce::var readJournal (const juce::File& journal)
{
    rejectLinkedDestination (journal);
    requireThat (journal.getSize() <= maxJournalBytes, "Recovery journal too large.");

    const auto parsed = parseServiceJson (journal.loadFileAsString());
    requireThat (isLowerHex (parsed.getProperty ("id", {}).toString(), 32), "Installer journal needs manual recovery.");

    const auto* entries = parsed.getProperty ("entries", {}).getArray();
    requireThat (entries != nullptr && entries->size() <= maxJournalEntries, "Invalid recovery journal.");
    return parsed;
}

/** Puts one destination on the side its journal says, judging how far the commit had come for
    it from what exists on the disk, and returns the destination. */
juce::File repairEntry (const juce::var& entry, const juce::String& id, bool committed, const InstallRoots& roots)
{
    const auto format = entry.getProperty ("format", {}).toString();
    const auto root = roots.find (format);
    requireThat (root != roots.end() && isKnownBundleName (entry.getProperty ("bundle", {}).toString(), format),
                 "Unsafe recovery destination.");

    const auto destination = resolveJournalDestination (entry, roots);
    const auto backup = backupOf (destination, id);
    const auto newCopy = newCopyOf (destination, id);
    rejectLinkedDestination (destination);
    rejectLinkedDestination (backup);
    rejectLinkedDestination (newCopy);

    const bool existed = entry.getProperty ("existed", false);

    // A commit that moved the installed bundle aside has either moved the new one in (its new
    // copy is gone) or left the destination empty; a retired bundle never comes back. A backup
    // beside a destination in any other state was not made by this transaction, and the
    // destination still holds the bundle that was installed: neither is touched.
    const bool retire = entry.getProperty ("retire", false);

    if (committed)
    {
        deleteOrFail (backup, "Cannot remove completed update backup.");
    }
    else if (backup.exists() && ! (destination.exists() && (newCopy.exists() || retire)))
    {
        deleteOrFail (destination, "Cannot remove interrupted replacement.");
        moveIntoPlace (backup, destination);
    }
    else if (destination.exists() && ! newCopy.exists() && ! existed)
    {
        deleteOrFail (destination, "Cannot roll back interrupted new install.");
    }

    deleteOrFail (newCopy, "Cannot clean staged update.");
    return destination;
}

void restoreReceipt (const juce::var& journal, const juce::File& stateFolder)
{
    const auto edition = journal.getProperty ("edition", {}).toString();

    if (edition.isEmpty())
        return;

    requireThat (edition == "Free" || edition == "Premium", "Unsafe recovery receipt.");

    const auto previous = journal.getProperty ("previousReceipt", {}).toString();
    const auto receipt = receiptFile (stateFolder, edition);

    if (previous.isNotEmpty())
        writeStateFile (receipt, previous);
    else
        requireThat (! receipt.existsAsFile() || receipt.deleteFile(), "Cannot restore installer receipt.");
}
} // namespace

RecoveryOutcome recoverInterruptedInstall (const juce::File& stateFolder, const InstallRoots& roots)
{
    const auto journalFile = stateFolder.getChildFile (journalFileName);

    if (! journalFile.existsAsFile())
        return RecoveryOutcome::nothingToRecover;

    const auto journal = readJournal (journalFile);
    const auto id = journal.getProperty ("id", {}).toString();
    const bool committed = journal.getProperty ("committed", false);

    juce::Array<juce::File> changedFolders;

    for (const auto& entry : *journal.getProperty ("entries", {}).getArray())
        changedFolders.addIfNotAlreadyThere (repairEntry (entry, id, committed, roots).getParentDirectory());

    if (! committed)
        restoreReceipt (journal, stateFolder);

    // The journal may only go once what it repaired is on the disk: otherwise a power loss could
    // leave a half-repaired folder with no journal to finish it.
    bool synced = true;

    for (const auto& folder : changedFolders)
        synced = (! folder.isDirectory() || platform::syncFolder (folder)) && synced;

    requireThat (synced && journalFile.deleteFile(), "Cannot clear recovery journal.");
    return committed ? RecoveryOutcome::finished : RecoveryOutcome::rolledBack;
}

RecoveryOutcome recoverIfInterrupted (const juce::File& stateFolder, const InstallRoots& roots)
{
    const InstallerLock lock;
    return recoverInterruptedInstall (stateFolder, roots);
}
} // namespace nv
