#include "transaction/InstallCommit.h"

#include "base/Failure.h"
#include "platform/FileSystem.h"
#include "release/InstalledRelease.h"
#include "release/Version.h"
#include "transaction/DestinationSafety.h"
#include "transaction/InstallerLock.h"
#include "transaction/Journal.h"
#include "transaction/Recovery.h"

namespace nv
{
namespace
{
juce::var journalEntry (const juce::String& format, const juce::String& bundle, bool existed, bool legacy, bool retire)
{
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("format", format);
    entry->setProperty ("bundle", bundle);

    if (legacy)
        entry->setProperty ("legacySubfolder", true);

    entry->setProperty ("existed", existed);

    if (retire)
        entry->setProperty ("retire", true);

    return juce::var (entry.release());
}

bool isRetireEntry (const juce::var& entry)
{
    return entry.getProperty ("retire", false);
}

void copyFileDurably (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream in (from);
    juce::FileOutputStream out (to);
    requireThat (in.openedOk() && out.openedOk() && out.writeFromInputStream (in, -1) == from.getSize(),
                 "Cannot stage plugin beside its destination.");

    // JUCE's flush also syncs the file to the disk.
    out.flush();
    requireThat (out.getStatus().wasOk(), "Cannot stage plugin beside its destination.");
}

/** Copies a staged bundle to its new copy with every file and every folder of the copy synced
    to the disk: otherwise the renames that follow, and the committed journal, could reach the
    disk before the data they make visible, and a power loss would leave empty or torn files in
    place of both the old bundle and the new one. */
void copyDurably (const juce::File& from, const juce::File& to)
{
    requireThat (to.createDirectory().wasOk(), "Cannot stage plugin beside its destination.");
    juce::Array<juce::File> folders { to };

    for (const auto& entry : juce::RangedDirectoryIterator (from, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto target = to.getChildFile (entry.getFile().getRelativePathFrom (from));

        if (entry.isDirectory())
        {
            requireThat (target.createDirectory().wasOk(), "Cannot stage plugin beside its destination.");
            folders.add (target);
        }
        else
        {
            copyFileDurably (entry.getFile(), target);
        }
    }

    for (const auto& folder : folders)
        requireThat (platform::syncFolder (folder), "Cannot stage plugin beside its destination.");
}

/** The install entries, then the beta and legacy retire entries, of a release (journal order). */
juce::Array<juce::var> plannedEntries (const Release& release, const juce::File& stagingFolder,
                                       const InstallRoots& folders)
{
    juce::Array<juce::var> entries;
    const auto stable = ! isBetaVersion (release.version);

    for (const auto& [format, folder] : folders)
    {
        rejectLinkedDestination (folder);
        requireThat (folder.createDirectory().wasOk(), "Cannot create plugin folder.");
        rejectLinkedDestination (folder);

        for (const auto& name : { productDisplayName (release), sharedPluginDisplayName (release) })
        {
            const auto bundle = name + bundleExtension (format);
            requireThat (stagingFolder.getChildFile (format + "/" + bundle).isDirectory(), "Missing staged plugin.");

            const auto destination = folder.getChildFile (bundle);
            rejectLinkedDestination (destination);
            entries.add (journalEntry (format, bundle, destination.exists(), false, false));
        }
    }

    if (! stable)
        return entries;

    for (const auto& [format, folder] : folders)
        for (const auto& name : { "Tessary " + release.edition + " Beta", juce::String ("Rovenna Beta") })
        {
            const auto destination = folder.getChildFile (name + bundleExtension (format));
            rejectLinkedDestination (destination);

            if (destination.exists())
                entries.add (journalEntry (format, destination.getFileName(), true, false, true));
        }

    const auto vst3 = folders.find ("VST3");

    if (release.platform != "windows-x64" || vst3 == folders.end())
        return entries;

    const auto legacy = vst3->second.getChildFile ("Norvane");

    for (const auto& name : { productDisplayName (release), sharedPluginDisplayName (release),
                              "Tessary " + release.edition + " Beta", juce::String ("Rovenna Beta") })
    {
        const auto destination = legacy.getChildFile (name + ".vst3");
        rejectLinkedDestination (destination);

        if (destination.exists())
            entries.add (journalEntry ("VST3", destination.getFileName(), true, true, true));
    }

    return entries;
}

/** Copies every new bundle beside its destination, then moves each installed or retired bundle
    aside and each new one in, then writes the receipt and commits the journal. */
void applyTransaction (const Release& release, const juce::File& stagingFolder, const juce::File& stateFolder,
                       const InstallRoots& folders, const ProgressCallback& progress,
                       const std::function<void()>& beforeApply, juce::DynamicObject& journal)
{
    const auto id = journal.getProperty ("id").toString();
    const auto& entries = *journal.getProperty ("entries").getArray();
    juce::Array<juce::File> pluginFolders;

    for (const auto& entry : entries)
    {
        const auto destination = resolveJournalDestination (entry, folders);
        pluginFolders.addIfNotAlreadyThere (destination.getParentDirectory());

        if (isRetireEntry (entry))
            continue;

        const auto format = entry.getProperty ("format", {}).toString();
        const auto newCopy = newCopyOf (destination, id);
        copyDurably (stagingFolder.getChildFile (format + "/" + destination.getFileName()), newCopy);
        rejectLinkedDestination (newCopy);
    }

    for (const auto& folder : pluginFolders)
        requireThat (platform::syncFolder (folder), "Cannot stage plugin beside its destination.");

    if (beforeApply)
        beforeApply();

    for (const auto& entry : entries)
    {
        const auto destination = resolveJournalDestination (entry, folders);

        if (destination.exists())
            moveIntoPlace (destination, backupOf (destination, id));

        if (! isRetireEntry (entry))
            moveIntoPlace (newCopyOf (destination, id), destination);

        if (progress)
            progress ("Installing / " + destination.getFileName());
    }

    // The renames must be on the disk before the receipt and the committed journal say that
    // they happened.
    for (const auto& folder : pluginFolders)
        requireThat (platform::syncFolder (folder), "Cannot save the installed plugins to disk.");

    writeStateFile (receiptFile (stateFolder, release.edition), release.signedMetadata);
    journal.setProperty ("committed", true);
    writeStateFile (stateFolder.getChildFile (journalFileName), juce::JSON::toString (juce::var (&journal)));
    recoverInterruptedInstall (stateFolder, folders);
}
} // namespace

void commitInstall (const Release& release, const juce::File& stagingFolder, const juce::File& stateFolder,
                    const InstallRoots& folders, ProgressCallback progress, std::function<void()> beforeApply)
{
    const InstallerLock lock;

    rejectLinkedDestination (stateFolder);
    requireThat (stateFolder.createDirectory().wasOk(), "Cannot create installer state.");
    rejectLinkedDestination (stateFolder);
    recoverInterruptedInstall (stateFolder, folders);

    const auto receipt = receiptFile (stateFolder, release.edition);
    const juce::DynamicObject::Ptr journal (new juce::DynamicObject());
    journal->setProperty ("id", juce::Uuid().toString());
    journal->setProperty ("committed", false);
    journal->setProperty ("edition", release.edition);
    journal->setProperty ("previousReceipt", receipt.existsAsFile() ? receipt.loadFileAsString() : juce::String());

    const auto entries = plannedEntries (release, stagingFolder, folders);
    requireThat (entries.size() <= maxJournalEntries, "Too many installation destinations for safe recovery.");
    journal->setProperty ("entries", entries);
    writeStateFile (stateFolder.getChildFile (journalFileName), juce::JSON::toString (juce::var (journal.get())));

    try
    {
        applyTransaction (release, stagingFolder, stateFolder, folders, progress, beforeApply, *journal);
    }
    catch (const std::exception&)
    {
        try
        {
            recoverInterruptedInstall (stateFolder, folders);
        }
        catch (const std::exception& recoveryFailure)
        {
            throw Failure ("Update interrupted; recovery needs attention: "
                           + juce::String (juce::CharPointer_UTF8 (recoveryFailure.what())));
        }

        throw;
    }
}
} // namespace nv
