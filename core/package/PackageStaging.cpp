#include "package/PackageStaging.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Hex.h"
#include "base/Utf8.h"
#include "files/DestinationSafety.h"
#include "package/ArchiveDirectory.h"
#include "package/ArchiveLayout.h"
#include "package/Digest.h"
#include "package/PackageFormat.h"
#include "package/PackageLimits.h"
#include "package/PluginBinary.h"
#include "package/SafePaths.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "release/PackageDownload.h"
#include "release/SignedRelease.h"

#include <algorithm>
#include <map>
#include <set>

namespace nv
{
namespace
{
constexpr int digestLength = 64;

/** The checksum list: each record's path, relative to the root folder, with its digest. */
using ChecksumTable = std::map<juce::String, juce::String>;

void checkManifest (const juce::String& text, const Release& release)
{
    const auto manifest = parseServiceJson (text);
    const auto matches = [&] (const char* key, const juce::String& expected)
    { return manifest.getProperty (key, {}).toString() == expected; };

    requireThat (matches ("publisher", vendorName) && matches ("edition", release.edition)
                     && matches ("version", release.version)
                     && matches ("platform", platformDownloadValue (release.platform)),
                 "Archive manifest does not match the signed release.");
}

/** Lines end at LF, CR LF or a lone CR; empty lines are skipped, and every other line must be
    a digest, two spaces and a path, with nothing around them. A list that is not UTF-8 text
    holds no record. */
ChecksumTable parseChecksumList (const juce::String& text)
{
    requireThat (isWellFormedUtf8 (text), "Invalid bundle checksum record.");

    ChecksumTable table;
    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        requireThat (line.length() >= digestLength + 3 && line[digestLength] == ' ' && line[digestLength + 1] == ' ',
                     "Invalid bundle checksum record.");

        const auto digest = line.substring (0, digestLength);
        const auto path = line.substring (digestLength + 2);
        requireThat (isSafeArchivePath (path) && isLowerHex (digest, digestLength)
                         && table.emplace (path, digest).second,
                     "Invalid bundle checksum path.");
    }

    return table;
}

/** Copies at most the declared size and one byte more: the archive reader neither checks the
    data against its record nor stops at the declared size, so a longer or shorter stream is
    caught here, and an entry can never write more than the archive's limits allow. The file is
    created where nothing is: an earlier entry, under a name the file system takes as the same,
    may have written one. Nothing is synced to the disk, which staging does not need (the install
    copies the staged files and syncs the copies) and which would cost a disk round trip for each
    of thousands of files. */
void stageFile (juce::InputStream& in, juce::int64 declaredSize, const juce::File& target)
{
    const auto copy = platform::copyIntoNewFile (in, declaredSize + 1, target);

    if (copy.error.isNotEmpty())
        throw Failure (pathFailureMessage (copy.notCreated ? "Cannot stage bundle." : "Cannot write staged bundle.",
                                           target, juce::Result::fail (copy.error)));

    requireThat (copy.bytes == declaredSize, "Truncated or oversized bundle file.");
}

/** Creates the folders from the staging folder down to folder that this run has not created
    yet, each where nothing is, and records them in created. */
void createStagedFolders (const juce::File& stagingFolder, const juce::File& folder, std::set<juce::String>& created)
{
    if (folder == stagingFolder || created.count (folder.getFullPathName()) == 1)
        return;

    createStagedFolders (stagingFolder, folder.getParentDirectory(), created);

    if (const auto error = platform::createNewFolder (folder); error.isNotEmpty())
        throw Failure (pathFailureMessage ("Cannot create bundle directory.", folder, juce::Result::fail (error)));

    created.insert (folder.getFullPathName());
}

bool holdsAnyFile (const juce::File& folder)
{
    const auto listing = platform::listTree (folder);
    return std::any_of (listing.entries.begin(), listing.entries.end(),
                        [] (const auto& entry) { return ! entry.isFolder; });
}
} // namespace

void verifyAndStagePackage (const juce::MemoryBlock& package, const Release& release, const juce::File& stagingFolder,
                            BinaryCheck binaryCheck, const ProgressCallback& progress, const Cancellation& cancellation)
{
    requireThat ((juce::int64) package.getSize() <= maxPackageBytes
                     && sha256Hex (package.getData(), package.getSize()) == release.sha256,
                 packageNotSigned);

    rejectLinkedDestination (stagingFolder);
    requireThat (! stagingFolder.exists(), "Staging directory already exists.");
    requireThat (platform::createFolders (stagingFolder).isEmpty(), "Cannot create staging directory.");

    checkArchiveLayout (package);
    juce::MemoryInputStream packageStream (package, false);
    juce::ZipFile archive (packageStream);
    const auto root = packageBaseName (release);
    const auto directory = readArchiveDirectory (archive, root);

    const auto manifest = directory.find (root + "/" + manifestFileName);
    const auto checksumList = directory.find (root + "/" + checksumListFileName);
    requireThat (manifest != directory.end() && checksumList != directory.end(), "Missing release manifest.");

    checkManifest (readArchiveText (archive, manifest->second, maxManifestBytes), release);
    const auto checksums = parseChecksumList (readArchiveText (archive, checksumList->second, maxChecksumListBytes));
    const auto bundles = expectedBundlePaths (release.edition, release.version, release.platform);
    std::set<juce::String> staged, createdFolders;
    juce::Array<std::pair<juce::String, int>> toStage;

    for (const auto& [path, index] : directory)
    {
        const auto relativePath = path.substring (root.length() + 1);

        if (! archive.getEntry (index)->filename.endsWithChar ('/') && isInsideAnyBundle (bundles, relativePath))
            toStage.add ({ relativePath, index });
    }

    for (const auto& [relativePath, index] : toStage)
    {
        cancellation.throwIfRequested();
        const auto& entry = *archive.getEntry (index);

        const auto record = checksums.find (relativePath);
        requireThat (record != checksums.end(), "Unexpected bundle file.");

        const auto target = stagingFolder.getChildFile (relativePath);
        rejectLinkedDestination (target);

        createStagedFolders (stagingFolder, target.getParentDirectory(), createdFolders);

        const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (index));
        requireThat (in != nullptr, "Cannot decompress bundle.");

        stageFile (*in, entry.uncompressedSize, target);
        requireThat (fileSha256Hex (target) == record->second, "Bundle checksum failed.");
        staged.insert (relativePath);

        if (progress)
            progress (StepMeasure { InstallStep::staging, (juce::int64) staged.size(), toStage.size() });
    }

    for (const auto& [path, digest] : checksums)
        requireThat (! isInsideAnyBundle (bundles, path) || staged.count (path) == 1, "Missing bundle file.");

    for (const auto& bundlePath : bundles)
    {
        const auto bundle = stagingFolder.getChildFile (bundlePath);
        requireThat (bundle.isDirectory() && holdsAnyFile (bundle), "Missing plugin bundle.");

        if (binaryCheck == BinaryCheck::windowsX64)
            checkPluginBinary (bundle, bundlePath.upToFirstOccurrenceOf ("/", false, false));
    }

    writeStateFile (stagingFolder.getChildFile ("signed-release.json"), release.signedMetadata);
}

bool isInsideAnyBundle (const juce::StringArray& bundlePaths, const juce::String& relativePath)
{
    for (const auto& bundle : bundlePaths)
        if (relativePath.startsWith (bundle + "/"))
            return true;

    return false;
}

juce::String pathFailureMessage (const juce::String& message, const juce::File& file, const juce::Result& result)
{
    const auto path = file.getFullPathName();
    return message + "\r\n" + path + "\r\nPath length: " + juce::String (path.length()) + "\r\n"
           + result.getErrorMessage();
}
} // namespace nv
