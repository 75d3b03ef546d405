#include "package/BundleStaging.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Hex.h"
#include "base/Utf8.h"
#include "files/DestinationSafety.h"
#include "package/PluginBinary.h"
#include "package/SafePaths.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "release/SignedRelease.h"

#include <algorithm>

namespace nv
{
namespace
{
constexpr int digestLength = 64;
constexpr int proofChunkBytes = 1 << 16;

/** Throws the failure of a copy into a staged file that could not be made or written. */
void requireWritten (const platform::FileCopy& copy, const juce::File& target)
{
    if (copy.error.isNotEmpty())
        throw Failure (pathFailureMessage (copy.notCreated ? "Cannot stage bundle." : "Cannot write staged bundle.",
                                           target, juce::Result::fail (copy.error)),
                       Failure::Kind::refused, Failure::Reason::notWritten);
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
    requireWritten (copy, target);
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
        throw Failure (pathFailureMessage ("Cannot create bundle directory.", folder, juce::Result::fail (error)),
                       Failure::Kind::refused, Failure::Reason::notWritten);

    created.insert (folder.getFullPathName());
}

/** Hands on what it reads of another stream and adds it to a digest: a staged file is proven by
    the bytes written for it, which the copy writes whole or fails, so it is never read back. */
class DigestingStream : public juce::InputStream
{
public:
    explicit DigestingStream (juce::InputStream& sourceToRead) : source (sourceToRead) {}

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition (juce::int64) override { return false; }

    int read (void* destination, int bytes) override
    {
        const auto count = source.read (destination, bytes);

        if (count > 0)
            digest.add (destination, (size_t) count);

        return count;
    }

    juce::String hex() { return digest.hex(); }

private:
    juce::InputStream& source;
    platform::Sha256 digest;
};

/** An installed file as a stream: a failed read ends it, which leaves the copy short. */
class InstalledFileStream : public juce::InputStream
{
public:
    explicit InstalledFileStream (const juce::File& file) : reader (file) {}

    bool openedOk() const { return reader.failure().isEmpty(); }
    juce::int64 getTotalLength() override { return reader.size(); }
    bool isExhausted() override { return ended; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    int read (void* destination, int bytes) override
    {
        const auto got = reader.read (destination, (size_t) bytes);
        ended = got <= 0;
        position += std::max<juce::int64> (got, 0);
        return (int) std::max<juce::int64> (got, 0);
    }

private:
    platform::FileReader reader;
    juce::int64 position = 0;
    bool ended = false;
};

/** The record of the file and where it is staged, its folders made: the checks every staged
    file passes first, wherever its bytes come from. */
std::pair<juce::String, juce::File> prepareTarget (const FileToStage& file, const ChecksumTable& checksums,
                                                   StagingTarget& target)
{
    const auto record = checksums.find (file.relativePath);
    requireThat (record != checksums.end(), "Unexpected bundle file.");

    const auto staged = target.folder.getChildFile (file.relativePath);
    rejectLinkedDestination (staged);

    const std::lock_guard<std::mutex> guard (target.lock);
    createStagedFolders (target.folder, staged.getParentDirectory(), target.createdFolders);
    return { record->second, staged };
}

bool holdsAnyFile (const juce::File& folder)
{
    const auto listing = platform::listTree (folder);
    return std::any_of (listing.entries.begin(), listing.entries.end(),
                        [] (const auto& entry) { return ! entry.isFolder; });
}
} // namespace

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
void createStagingFolder (const juce::File& stagingFolder)
{
    rejectLinkedDestination (stagingFolder);
    requireThat (! stagingFolder.exists(), "Staging directory already exists.");
    requireThat (platform::createFolders (stagingFolder).isEmpty(), "Cannot create staging directory.",
                 Failure::Kind::refused, Failure::Reason::notWritten);
}

std::vector<FileToStage> bundleFilesOf (juce::ZipFile& archive, const ArchiveDirectory& directory,
                                        const juce::String& rootName, const juce::StringArray& bundlePaths)
{
    std::vector<FileToStage> files;

    for (const auto& [path, index] : directory)
    {
        const auto relativePath = path.substring (rootName.length() + 1);
        const auto& entry = *archive.getEntry (index);

        if (! entry.filename.endsWithChar ('/') && isInsideAnyBundle (bundlePaths, relativePath))
            files.push_back ({ relativePath, index, entry.uncompressedSize });
    }

    return files;
}

void stageArchiveFile (juce::ZipFile& archive, const FileToStage& file, const ChecksumTable& checksums,
                       StagingTarget& target)
{
    const auto [digest, staged] = prepareTarget (file, checksums, target);
    const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (file.index));
    requireThat (in != nullptr, "Cannot decompress bundle.");

    DigestingStream digesting (*in);
    stageFile (digesting, file.size, staged);
    requireThat (digesting.hex() == digest, "Bundle checksum failed.");
}

void proveArchiveFile (juce::ZipFile& archive, const FileToStage& file, const ChecksumTable& checksums)
{
    const auto record = checksums.find (file.relativePath);
    requireThat (record != checksums.end(), "Unexpected bundle file.");
    const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (file.index));
    requireThat (in != nullptr, "Cannot decompress bundle.");

    DigestingStream digesting (*in);
    juce::HeapBlock<char> chunk (proofChunkBytes);
    juce::int64 read = 0;

    for (int got; read <= file.size && (got = digesting.read (chunk, proofChunkBytes)) > 0;)
        read += got;

    requireThat (read == file.size, "Truncated or oversized bundle file.");
    requireThat (digesting.hex() == record->second, "Bundle checksum failed.");
}

bool stageInstalledCopy (const juce::File& installed, const FileToStage& file, const ChecksumTable& checksums,
                         StagingTarget& target)
{
    const auto [digest, staged] = prepareTarget (file, checksums, target);
    InstalledFileStream in (installed);

    if (! in.openedOk() || in.getTotalLength() != file.size)
        return false;

    DigestingStream digesting (in);
    const auto copy = platform::copyIntoNewFile (digesting, file.size + 1, staged);
    requireWritten (copy, staged);

    if (copy.bytes == file.size && digesting.hex() == digest)
        return true;

    requireThat (platform::deleteTree (staged),
                 pathFailureMessage ("Cannot write staged bundle.", staged, juce::Result::fail ("Cannot delete it.")));
    return false;
}

void finishStaging (const ChecksumTable& checksums, const std::vector<FileToStage>& files,
                    const juce::StringArray& bundlePaths, const Release& release, const juce::File& stagingFolder,
                    BinaryCheck binaryCheck)
{
    std::set<juce::String> inArchive;

    for (const auto& file : files)
        inArchive.insert (file.relativePath);

    for (const auto& [path, digest] : checksums)
        requireThat (! isInsideAnyBundle (bundlePaths, path) || inArchive.count (path) == 1, "Missing bundle file.");

    for (const auto& bundlePath : bundlePaths)
    {
        const auto bundle = stagingFolder.getChildFile (bundlePath);
        requireThat (bundle.isDirectory() && holdsAnyFile (bundle), "Missing plugin bundle.");

        if (binaryCheck == BinaryCheck::windowsX64)
            checkPluginBinary (bundle, bundlePath.upToFirstOccurrenceOf ("/", false, false));
    }

    writeStateFile (stagingFolder.getChildFile ("signed-release.json"), release.signedMetadata);
}
} // namespace nv
