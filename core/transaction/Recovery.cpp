#include "transaction/Recovery.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Hex.h"
#include "files/DestinationSafety.h"
#include "platform/FileSystem.h"
#include "release/InstalledRelease.h"
#include "transaction/BundleOrigins.h"
#include "transaction/InstallerLock.h"
#include "transaction/Journal.h"
#include "transaction/StagingFolder.h"

namespace nv
{
namespace
{
/** Takes whatever is at the path out of its plug-in folder, whole and in one rename, then
    deletes it in the trash as far as it goes; what cannot be deleted now (a file held open, one
    that refuses deletion) waits there for the next recovery. Deleting in place instead could
    stop half way and leave a torn bundle where hosts load it. Throws the message when it
    cannot be moved out; a path that is not there is gone already. */
void discard (const juce::File& path, const juce::File& stateFolder, const juce::String& message)
{
    if (! path.exists())
        return;

    const auto trash = trashFolderOf (stateFolder);
    createUnlinkedFolder (trash, message);

    const auto discarded = trash.getChildFile (juce::Uuid().toString() + "-" + path.getFileName());
    requireThat (platform::renameEntry (path, discarded).isEmpty(), message);
    platform::deleteTree (discarded);
}

/** Puts one destination on the side its journal says, judging how far the commit had come for
    it from what exists on the disk, and returns the destination. */
juce::File repairEntry (const JournalEntry& entry, const juce::String& id, bool committed, const InstallRoots& roots,
                        const juce::File& stateFolder)
{
    const auto destination = destinationOf (entry, roots);
    const auto backup = backupOf (destination, id);
    const auto newCopy = newCopyOf (destination, id);
    rejectLinkedDestination (destination);
    rejectLinkedDestination (backup);
    rejectLinkedDestination (newCopy);

    if (committed)
    {
        discard (backup, stateFolder, "Cannot remove completed update backup.");
    }
    else if (backup.exists())
    {
        // The backup carries this transaction's id: the commit moved the installed bundle aside.
        // A destination is then the new bundle moved in, unless its new copy is still there or
        // the entry retires the bundle: then someone else put it there, and it is neither this
        // transaction's to remove nor to be replaced. moveIntoPlace refuses it, and the journal
        // stays until a person has looked.
        if (destination.exists() && ! newCopy.exists() && entry.action != EntryAction::retire)
            discard (destination, stateFolder, "Cannot remove interrupted replacement.");

        moveIntoPlace (backup, destination);
    }
    else if (destination.exists() && ! newCopy.exists() && ! entry.existed)
    {
        discard (destination, stateFolder, "Cannot roll back interrupted new install.");
    }

    discard (newCopy, stateFolder, "Cannot clean staged update.");
    return destination;
}

void restoreReceipt (const Journal& journal, const juce::File& stateFolder)
{
    if (journal.edition.isEmpty())
        return;

    const auto receipt = receiptFile (stateFolder, journal.edition);

    if (journal.previousReceipt.isNotEmpty())
        writeStateFile (receipt, journal.previousReceipt);
    else
        requireThat (! receipt.existsAsFile() || platform::deleteTree (receipt), "Cannot restore installer receipt.");
}
/** Deletes, as far as it can, what a killed installer left in the state folder or a plug-in
    folder: the empty files that older installers made to test whether they could write a folder
    (".nv-probe-" + 32 hexadecimal digits) and the unfinished next contents of state files
    (stateFileTemporaryPrefix + 32 of them), also beside the kept copies of packages. A linked
    folder is left alone. */
void removeLeftovers (const juce::File& stateFolder, const InstallRoots& roots)
{
    juce::Array<juce::File> folders { stateFolder };

    for (const auto* edition : editionNames)
        folders.add (keptCopiesFolder (stateFolder, edition));

    for (const auto& [format, folder] : roots)
        folders.add (folder);

    for (const auto& folder : folders)
    {
        const auto path = folder.getFullPathName();

        if (! folder.isDirectory() || platform::isSymbolicLink (path) || platform::hasReparsePoint (path))
            continue;

        const auto listing = platform::listFolder (folder);

        for (const auto& entry : listing.entries)
            for (const juce::String prefix : { ".nv-probe-", stateFileTemporaryPrefix })
                if (entry.kind != platform::EntryKind::folder && entry.name.startsWith (prefix)
                    && isLowerHex (entry.name.substring (prefix.length()), 32))
                    platform::deleteTree (listing.fileOf (entry));
    }
}
} // namespace

RecoveryOutcome recoverWhileLocked (const juce::File& stateFolder, const InstallRoots& roots)
{
    // What an earlier recovery could not delete goes now, as far as it can.
    if (const auto trash = trashFolderOf (stateFolder); trash.isDirectory())
        platform::deleteTree (trash);

    removeLeftovers (stateFolder, roots);
    removeAbandonedStagingFolders (stateFolder);

    if (! hasInterruptedInstall (stateFolder))
        return RecoveryOutcome::nothingToRecover;

    const auto journal = readJournal (stateFolder, roots);
    juce::Array<juce::File> changedFolders { trashFolderOf (stateFolder) };

    for (const auto& entry : journal.entries)
        changedFolders.addIfNotAlreadyThere (
            repairEntry (entry, journal.id, journal.committed, roots, stateFolder).getParentDirectory());

    if (journal.committed)
        recordBundleOrigins (stateFolder, journal);
    else
        restoreReceipt (journal, stateFolder);

    // The journal may only go once what it repaired is on the disk: otherwise a power loss could
    // leave a half-repaired folder with no journal to finish it.
    bool synced = true;

    for (const auto& folder : changedFolders)
        synced = (! folder.isDirectory() || platform::syncToDisk (folder)) && synced;

    requireThat (synced && platform::deleteTree (stateFolder.getChildFile (journalFileName)),
                 "Cannot clear recovery journal.");
    platform::deleteEmptyFolder (trashFolderOf (stateFolder));
    return journal.committed ? RecoveryOutcome::finished : RecoveryOutcome::rolledBack;
}

bool hasInterruptedInstall (const juce::File& stateFolder)
{
    return stateFolder.getChildFile (journalFileName).existsAsFile();
}

juce::String interruptedInstallLine()
{
    return "An interrupted installation waits to be finished or rolled back. Quit your audio apps, then start the "
           "installer again or run: norvane-installer-cli recover";
}

RecoveryOutcome lockAndRecover (const Installation& installation)
{
    const InstallerLock lock (installation.lockName);
    return recoverWhileLocked (installation.stateFolder, installation.pluginRoots);
}
} // namespace nv
