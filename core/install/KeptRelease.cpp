#include "install/KeptRelease.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"
#include "platform/FileCopy.h"
#include "platform/FileRead.h"
#include "platform/FileSystem.h"
#include "platform/HostEnvironment.h"
#include "release/InstalledRelease.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"

namespace nv
{
namespace
{
/** One kept copy: a package and the receipt of its release, side by side. */
struct KeptCopy
{
    juce::File package, receipt;
};

KeptCopy copyNamed (const juce::File& folder, const juce::String& name)
{
    return { folder.getChildFile (name + ".zip"), folder.getChildFile (name + "-release.json") };
}

KeptCopy installedCopyIn (const juce::File& folder)
{
    return copyNamed (folder, "installed");
}

KeptCopy previousCopyIn (const juce::File& folder)
{
    return copyNamed (folder, "previous");
}

/** The release of a kept copy, verified as receipts are; nothing where it does not verify. */
std::optional<Release> releaseOf (const KeptCopy& copy, const Installation& installation, const juce::String& edition)
{
    if (! copy.receipt.existsAsFile() || ! copy.package.existsAsFile())
        return std::nullopt;

    try
    {
        const auto text = readStateFile (copy.receipt, maxEnvelopeBytes);

        if (! text.has_value())
            return std::nullopt;

        return verifySignedRelease (*text, edition, currentPlatformId(), Expiry::ignored(),
                                    currentTrustRoot (installation));
    }
    catch (...)
    {
        return std::nullopt;
    }
}

bool isSameRelease (const Release& a, const Release& b)
{
    return a.version == b.version && a.sha256 == b.sha256;
}

/** Removes the copy, its receipt first, so that no receipt ever stands beside other bytes than
    its own package's. */
void removeCopy (const KeptCopy& copy)
{
    requireThat (platform::deleteTree (copy.receipt) && platform::deleteTree (copy.package),
                 "Cannot write installer state.", Failure::Kind::refused, Failure::Reason::notWritten);
}

/** Renames the copy to the other's names, which must be free: the package first, so that the
    receipt arrives last. */
void renameCopy (const KeptCopy& from, const KeptCopy& to)
{
    requireThat (platform::renameEntry (from.package, to.package).isEmpty()
                     && platform::renameEntry (from.receipt, to.receipt).isEmpty(),
                 "Cannot write installer state.", Failure::Kind::refused, Failure::Reason::notWritten);
}

juce::String nameOf (const Release& release)
{
    return productName (release.edition) + " " + release.version;
}

juce::int64 bytesIn (const juce::File& folder)
{
    juce::int64 bytes = 0;

    for (const auto& entry : platform::listTree (folder).entries)
        if (! entry.isFolder)
            bytes += entry.file.getSize();

    return bytes;
}

/** The copy that is one step back from the edition's installed release. That is the previous
    copy, but for an install that a crash or a kill ended after its commit and before it kept its
    copies: the copy of the installed release then names the release that install replaced. */
KeptCopy stepBackIn (const juce::File& folder, const Installation& installation, const juce::String& edition)
{
    const auto installedCopy = installedCopyIn (folder);
    const auto installedVersion = readInstalledRelease (installation, edition);

    if (installedVersion.isNotEmpty())
        if (const auto kept = releaseOf (installedCopy, installation, edition))
            if (kept->version != installedVersion)
                return installedCopy;

    return previousCopyIn (folder);
}
} // namespace

juce::File keptFolderOf (const Installation& installation, const juce::String& edition)
{
    return keptCopiesFolder (installation.stateFolder, edition);
}

std::optional<KeptRelease> keptPreviousRelease (const Installation& installation, const juce::String& edition)
{
    if (! isKnownEdition (edition))
        return std::nullopt;

    const auto folder = keptFolderOf (installation, edition);
    auto release = releaseOf (stepBackIn (folder, installation, edition), installation, edition);

    if (! release.has_value())
        return std::nullopt;

    return KeptRelease { std::move (*release), bytesIn (folder) };
}

void removeKeptRelease (const Installation& installation, const juce::String& edition)
{
    if (! isKnownEdition (edition))
        return;

    const auto folder = keptFolderOf (installation, edition);
    rejectLinkedDestination (folder);
    requireThat (platform::deleteTree (folder),
                 "Cannot remove the kept copy of " + productName (edition) + ": " + folder.getFullPathName() + ".",
                 Failure::Kind::refused, Failure::Reason::notWritten);
    // The other edition's copies may stay in it.
    platform::deleteEmptyFolder (folder.getParentDirectory());
}

void keepInstalledRelease (const Installation& installation, const Release& installed, const juce::MemoryBlock& package,
                           const std::optional<Release>& replaced, const ProgressCallback& progress)
{
    const auto folder = keptFolderOf (installation, installed.edition);
    const auto installedCopy = installedCopyIn (folder);
    const auto previousCopy = previousCopyIn (folder);

    try
    {
        rejectLinkedDestination (folder);

        // A repair, of the same version whatever its package's bytes, is no step to go back from.
        if (! replaced.has_value() || replaced->version != installed.version)
        {
            const auto kept = releaseOf (installedCopy, installation, installed.edition);
            removeCopy (previousCopy);

            // A copy of another release than the one replaced is not one step back from this one.
            if (replaced.has_value() && kept.has_value() && isSameRelease (*kept, *replaced))
                renameCopy (installedCopy, previousCopy);
            else
                removeCopy (installedCopy);
        }

        if (package.isEmpty())
            return;

        createUnlinkedFolder (folder, "Cannot write installer state.");
        writeStateBytes (installedCopy.package, package);
        writeStateFile (installedCopy.receipt, installed.signedMetadata);
    }
    catch (const std::exception& failure)
    {
        // Half a copy is none: the receipt goes, so that it never vouches for other bytes.
        platform::deleteTree (installedCopy.receipt);
        platform::deleteTree (installedCopy.package);

        if (progress)
            progress ("Could not keep a copy of " + nameOf (installed)
                      + " to go back to: " + juce::String (juce::CharPointer_UTF8 (failure.what())));
    }
}

juce::MemoryBlock readKeptPackage (const Installation& installation, const KeptRelease& kept)
{
    const auto& release = kept.release;
    const auto file = stepBackIn (keptFolderOf (installation, release.edition), installation, release.edition).package;
    auto read = platform::readWholeFile (file, maxPackageBytes);
    requireThat (read.error.isEmpty() && ! read.tooLarge
                     && sha256Hex (read.bytes.getData(), read.bytes.getSize()) == release.sha256,
                 "The kept copy of " + nameOf (release) + " is damaged; remove it.");
    return std::move (read.bytes);
}

void keepAfterGoingBack (const Installation& installation, const Release& wentBackTo, const ProgressCallback& progress)
{
    const auto folder = keptFolderOf (installation, wentBackTo.edition);

    try
    {
        rejectLinkedDestination (folder);
        const auto installedCopy = installedCopyIn (folder);
        const auto kept = releaseOf (installedCopy, installation, wentBackTo.edition);

        // Where the step back was the installed release's copy, that copy stays the installed one's.
        if (kept.has_value() && isSameRelease (*kept, wentBackTo))
        {
            removeCopy (previousCopyIn (folder));
            return;
        }

        removeCopy (installedCopy);
        renameCopy (previousCopyIn (folder), installedCopy);
    }
    catch (const std::exception& failure)
    {
        // Whatever stays could be taken for one more step back.
        platform::deleteTree (folder);

        if (progress)
            progress ("Could not keep the copy of " + nameOf (wentBackTo) + ": "
                      + juce::String (juce::CharPointer_UTF8 (failure.what())));
    }
}
} // namespace nv
