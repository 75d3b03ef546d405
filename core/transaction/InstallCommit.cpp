#include "transaction/InstallCommit.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Utf8.h"
#include "files/DestinationSafety.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "transaction/BundleOrigins.h"
#include "transaction/InstallerLock.h"
#include "transaction/Journal.h"
#include "transaction/Recovery.h"

namespace nv
{
namespace
{
/** The receipt as the journal carries it back. The journal writes a control character as six
    bytes and any other character as itself or, for a quote or a backslash, as two; every receipt
    the installer writes is an envelope within its size bound with no control characters but the
    whitespace of its layout, and so fits the journal whatever it holds. A stored text that is
    not of that kind never verifies, and is journaled as none: a roll back removes it rather than
    leaving a journal that is too large to write or that recovery cannot read. */
juce::String journalableReceipt (const juce::String& receipt)
{
    if (receipt.getNumBytesAsUTF8() > (size_t) maxEnvelopeBytes || ! isWellFormedUtf8 (receipt))
        return {};

    for (const auto c : receipt)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return {};

    return receipt;
}

/** Puts a staged bundle at its new copy beside the destination: moved there in one rename when
    both lie on one volume, as they do when Common Files holds the plug-in folder and the
    installer's state, so that its files are written once; copied otherwise. */
void placeNewCopy (const juce::File& staged, const juce::File& newCopy)
{
    rejectLinkedDestination (staged);
    requireThat (! newCopy.exists(), "Update destination is occupied: " + newCopy.getFileName());

    if (platform::renameEntry (staged, newCopy).isNotEmpty())
        requireThat (platform::copyTree (staged, newCopy).isEmpty(), "Cannot stage plugin beside its destination.");

    rejectLinkedDestination (newCopy);
}

/** Puts every new copy on the disk before anything is moved: otherwise the renames that follow,
    and the committed journal, could reach the disk before the data they make visible, and a
    power loss would leave empty or torn files in place of both the old bundle and the new one.
    One flush of each plug-in folder's file system does it; where the system refuses that, each
    file and folder of every new copy is flushed on its own. */
void syncNewCopies (const juce::Array<juce::File>& pluginFolders, const juce::Array<juce::File>& newCopies)
{
    bool eachOnItsOwn = false;

    for (const auto& folder : pluginFolders)
    {
        const auto outcome = platform::syncFileSystem (folder);
        requireThat (outcome != platform::VolumeSync::failed, "Cannot stage plugin beside its destination.");
        eachOnItsOwn = eachOnItsOwn || outcome == platform::VolumeSync::refused;
    }

    if (! eachOnItsOwn)
        return;

    for (const auto& newCopy : newCopies)
    {
        const auto tree = platform::listTree (newCopy);
        requireThat (tree.error.isEmpty(), "Cannot stage plugin beside its destination.");

        for (const auto& entry : tree.entries)
            requireThat (platform::syncToDisk (entry.file), "Cannot stage plugin beside its destination.");

        requireThat (platform::syncToDisk (newCopy), "Cannot stage plugin beside its destination.");
    }

    for (const auto& folder : pluginFolders)
        requireThat (platform::syncToDisk (folder), "Cannot stage plugin beside its destination.");
}

/** The line that says the shared bundles stay for the other edition, whose receipt is there but
    cannot be verified. */
juce::String keptForUnverifiedReceipt (const juce::StringArray& bundles, const juce::String& edition)
{
    return "Keeping " + bundles.joinIntoString (" and ") + ": the " + edition + " receipt cannot be verified, and "
           + productName (edition) + (bundles.size() == 1 ? " may still need it." : " may still need them.");
}

/** The lines that say which shared bundle kept for the other edition came with a release that no
    receipt names now, when one did; the one that edition's own release installs comes back with
    its next install. */
juce::StringArray keptFromAnotherRelease (const Installation& installation, const juce::String& other,
                                          const juce::StringArray& kept)
{
    const auto origins = readBundleOrigins (installation.stateFolder);
    const auto otherVersion = readInstalledRelease (installation, other);
    juce::StringArray lines;

    for (const auto& shared : kept)
        for (const auto& [format, folder] : installation.pluginRoots)
            if (const auto origin = originOf (origins, format, shared + bundleExtension (format));
                origin.has_value() && (origin->edition != other || origin->version != otherVersion))
            {
                auto line = "Keeping " + shared + " for " + productName (other) + ". It came from "
                            + productName (origin->edition) + " " + origin->version;
                line << (shared == sharedPluginDisplayName (otherVersion)
                             ? "; installing " + other + " again puts back its own."
                             : juce::String ("."));
                lines.addIfNotAlreadyThere (line);
            }

    return lines;
}

/** The install entries, then the beta and legacy retire entries, of a release (journal order).
    The shared beta bundle is retired only when the other edition's receipt shows no use of it:
    there is none, or it verifies and names a stable release. */
std::vector<JournalEntry> plannedEntries (const Release& release, const juce::File& stagingFolder,
                                          const Installation& installation)
{
    const auto& folders = installation.pluginRoots;
    std::vector<JournalEntry> entries;
    const auto stable = ! isBetaVersion (release.version);
    // refuseDowngrade has let only a repair of what the edition's receipt names come this far.
    const auto keepsShared = keepsTheOtherEditionsSharedPlugin (release, installation);

    for (const auto& [format, folder] : folders)
    {
        createUnlinkedFolder (folder, "Cannot create plugin folder.");

        for (const auto& name : { productDisplayName (release), sharedPluginDisplayName (release) })
        {
            const auto bundle = name + bundleExtension (format);
            requireThat (stagingFolder.getChildFile (format + "/" + bundle).isDirectory(), "Missing staged plugin.");

            if (keepsShared && name == sharedPluginDisplayName (release))
                continue;

            const auto destination = folder.getChildFile (bundle);
            rejectLinkedDestination (destination);
            entries.push_back ({ format, bundle, destination.exists() });
        }
    }

    if (! stable)
        return entries;

    const auto other = otherEdition (release.edition);
    const auto otherUse = sharedPluginUseOf (installation, other);
    const auto sharedBeta = betaName (sharedPluginName);

    for (const auto& [format, folder] : folders)
        for (const auto& name : { betaName (productName (release.edition)), sharedBeta })
        {
            const auto destination = folder.getChildFile (name + bundleExtension (format));
            rejectLinkedDestination (destination);

            if (! destination.exists())
                continue;

            // A receipt that does not verify may be a beta's: refuseDowngrade lets a repair pass
            // beside it when the edition's own receipt does not verify either.
            if (name != sharedBeta || otherUse == SharedPluginUse::none || otherUse == SharedPluginUse::stable)
                entries.push_back (
                    { format, destination.getFileName(), true, BundlePlace::formatFolder, EntryAction::retire });
        }

    const auto vst3 = folders.find (vst3Format.name);

    if (release.platform != windowsPlatform.id || vst3 == folders.end())
        return entries;

    const auto legacy = vst3->second.getChildFile (legacyBundleFolder);

    for (const auto& name : { productDisplayName (release), sharedPluginDisplayName (release),
                              betaName (productName (release.edition)), sharedBeta })
    {
        const auto destination = legacy.getChildFile (name + vst3Format.bundleExtension);
        rejectLinkedDestination (destination);

        if (destination.exists())
            entries.push_back ({ vst3Format.name, destination.getFileName(), true, BundlePlace::legacySubfolder,
                                 EntryAction::retire });
    }

    return entries;
}

/** The retire entries that take every bundle of the edition out of the plug-in folders (journal
    order): the product and its beta, each of Rovenna and Rovenna Beta that the other edition's
    receipt shows no use of (a beta of it may stand beside its stable release), then the same in the legacy "Norvane" subfolder on Windows. */
std::vector<JournalEntry> removalEntries (const juce::String& edition, const Installation& installation,
                                          const ProgressCallback& progress)
{
    juce::StringArray names { productName (edition), betaName (productName (edition)) };
    const auto other = otherEdition (edition);
    const auto otherUse = sharedPluginUseOf (installation, other);
    const auto& folders = installation.pluginRoots;

    // A stable release of the other edition retired that edition's beta, and uses Rovenna alone;
    // a beta is installed beside the stable release before it, which may still use Rovenna.
    if (otherUse == SharedPluginUse::none)
        names.add (sharedPluginName);

    if (otherUse == SharedPluginUse::none || otherUse == SharedPluginUse::stable)
        names.add (betaName (sharedPluginName));

    std::vector<JournalEntry> entries;
    const auto addExisting = [&] (const juce::String& format, const juce::File& folder, BundlePlace place)
    {
        for (const auto& name : names)
        {
            const auto destination = folder.getChildFile (name + bundleExtension (format));
            rejectLinkedDestination (destination);

            if (destination.exists())
                entries.push_back ({ format, destination.getFileName(), true, place, EntryAction::retire });
        }
    };

    for (const auto& [format, folder] : folders)
    {
        rejectLinkedDestination (folder);
        addExisting (format, folder, BundlePlace::formatFolder);
    }

    if (const auto vst3 = folders.find (vst3Format.name);
        vst3 != folders.end() && currentPlatformId() == windowsPlatform.id)
        addExisting (vst3Format.name, vst3->second.getChildFile (legacyBundleFolder), BundlePlace::legacySubfolder);

    if (! progress)
        return entries;

    if (otherUse == SharedPluginUse::unknown)
    {
        juce::StringArray kept;

        for (const auto& shared : { juce::String (sharedPluginName), betaName (sharedPluginName) })
            for (const auto& [format, folder] : folders)
                if (folder.getChildFile (shared + bundleExtension (format)).exists())
                    kept.addIfNotAlreadyThere (shared);

        if (! kept.isEmpty())
            progress (keptForUnverifiedReceipt (kept, other));
    }
    else if (otherUse != SharedPluginUse::none)
    {
        juce::StringArray kept { sharedPluginName };

        if (otherUse == SharedPluginUse::beta)
            kept.add (betaName (sharedPluginName));

        for (const auto& line : keptFromAnotherRelease (installation, other, kept))
            progress (line);
    }

    return entries;
}

/** What a transaction changes besides its journal entries. */
struct Change
{
    juce::String edition;
    /** The edition's receipt once the transaction is done: the installed release's signed
        envelope, or empty text when the edition goes. */
    juce::String receipt;
    /** Where the new bundles are staged; unused when every entry retires. */
    juce::File stagingFolder;
    /** What a progress line says is done to each bundle: "Installing / " or "Removing / ". */
    juce::String doing;
    /** The version of the release installed; empty when the edition goes. */
    juce::String version;
};

/** Puts every new bundle beside its destination, then moves each installed or retired bundle
    aside and each new one in, then writes or removes the receipt and commits the journal. */
void applyTransaction (const Change& change, const juce::File& stateFolder, const InstallRoots& folders,
                       const ProgressCallback& progress, const std::function<void()>& beforeApply, Journal& journal)
{
    const auto& entries = journal.entries;
    juce::Array<juce::File> pluginFolders, newCopies;

    for (const auto& entry : entries)
    {
        const auto destination = destinationOf (entry, folders);
        pluginFolders.addIfNotAlreadyThere (destination.getParentDirectory());

        if (entry.action == EntryAction::retire)
            continue;

        newCopies.add (newCopyOf (destination, journal.id));
        placeNewCopy (change.stagingFolder.getChildFile (entry.format + "/" + entry.bundle), newCopies.getLast());
    }

    syncNewCopies (pluginFolders, newCopies);

    if (beforeApply)
        beforeApply();

    const auto total = (juce::int64) entries.size();

    for (juce::int64 done = 1; done <= total; ++done)
    {
        const auto& entry = entries[(size_t) done - 1];
        const auto destination = destinationOf (entry, folders);

        if (destination.exists())
            moveIntoPlace (destination, backupOf (destination, journal.id), progress);

        if (entry.action == EntryAction::replace)
            moveIntoPlace (newCopyOf (destination, journal.id), destination, progress);

        if (progress)
            progress ({ { InstallStep::commit, done, total }, change.doing + destination.getFileName() });
    }

    // The renames must be on the disk before the receipt and the committed journal say that
    // they happened.
    for (const auto& folder : pluginFolders)
        requireThat (platform::syncToDisk (folder), "Cannot save the installed plugins to disk.");

    const auto receipt = receiptFile (stateFolder, change.edition);

    // A removed receipt reaches the disk with the committed journal, which syncs their folder.
    if (change.receipt.isNotEmpty())
        writeStateFile (receipt, change.receipt);
    else
        requireThat (! receipt.exists() || platform::deleteTree (receipt), "Cannot write installer state.");

    journal.committed = true;
    writeJournal (stateFolder, journal);
    recoverWhileLocked (stateFolder, folders);
}

/** Runs one transaction under the installer lock: recovers an earlier one, journals the entries
    that plan makes, applies them, and rolls back whatever fails after the journal is written. */
void commitTransaction (const Change& change, const std::function<std::vector<JournalEntry>()>& plan,
                        const Installation& installation, const ProgressCallback& progress,
                        const std::function<void()>& beforeApply)
{
    const InstallerLock lock (installation.lockName);
    const auto& stateFolder = installation.stateFolder;
    const auto& folders = installation.pluginRoots;

    createUnlinkedFolder (stateFolder, "Cannot create installer state.");
    recoverWhileLocked (stateFolder, folders);

    // Every state path is checked before the first change: a link found at the receipt only
    // after the moves would leave a roll back as the one way out.
    const auto receipt = receiptFile (stateFolder, change.edition);
    rejectLinkedDestination (receipt);
    rejectLinkedDestination (stateFolder.getChildFile (journalFileName));
    rejectLinkedDestination (trashFolderOf (stateFolder));
    requireRecordableBundleOrigins (stateFolder);

    // No receipt can be written over a folder, which the installer never makes, and deleting it
    // first would leave a crash before the new receipt with none: the edition's uninstall, one
    // transaction, takes the folder away with the bundles.
    if (change.receipt.isNotEmpty() && receipt.isDirectory())
        throw Failure ("Cannot write installer state. A folder stands where the " + change.edition
                       + " receipt is kept: " + receipt.getFullPathName() + ". Uninstall " + change.edition
                       + " first, which removes it.");

    // A receipt that is there but cannot be read would be journaled as none, and a roll back
    // would delete it.
    Journal journal {
        juce::Uuid().toString(), false, change.edition, journalableReceipt (readStoredReceipt (receipt)), plan(),
        change.version
    };
    requireThat (journal.entries.size() <= (size_t) maxJournalEntries,
                 "Too many installation destinations for safe recovery.");
    writeJournal (stateFolder, journal);

    try
    {
        applyTransaction (change, stateFolder, folders, progress, beforeApply, journal);
    }
    catch (const std::exception&)
    {
        try
        {
            recoverWhileLocked (stateFolder, folders);
        }
        catch (const std::exception& recoveryFailure)
        {
            throw Failure ("Update interrupted; recovery needs attention: "
                           + juce::String (juce::CharPointer_UTF8 (recoveryFailure.what())));
        }

        throw;
    }
}
} // namespace

void commitInstall (const Installation& installation, const Release& release, const juce::File& stagingFolder,
                    ProgressCallback progress, std::function<void()> beforeApply, const juce::String& goingBackFrom)
{
    const auto plan = [&]
    {
        refuseDowngrade (release, installation, goingBackFrom);
        return plannedEntries (release, stagingFolder, installation);
    };
    commitTransaction ({ release.edition, release.signedMetadata, stagingFolder, "Installing / ", release.version },
                       plan, installation, progress, beforeApply);
}

juce::String commitRemoval (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                            std::function<void()> beforeApply)
{
    juce::String version;
    const auto plan = [&]
    {
        requireThat (hasReceipt (installation, edition),
                     productName (edition) + " is not installed by this installer.");
        version = readInstalledRelease (installation, edition);
        return removalEntries (edition, installation, progress);
    };
    commitTransaction ({ edition, {}, {}, "Removing / ", {} }, plan, installation, progress, beforeApply);
    return version;
}

juce::StringArray bundlesRemovedWith (const Installation& installation, const juce::String& edition)
{
    juce::StringArray bundles;

    for (const auto& entry : removalEntries (edition, installation, {}))
        bundles.add (entry.format + "/"
                     + (entry.place == BundlePlace::legacySubfolder ? juce::String (legacyBundleFolder) + "/" : "")
                     + entry.bundle);

    return bundles;
}
} // namespace nv
