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
#include "platform/Sha256.h"
#include "release/PackageDownload.h"
#include "release/SignedRelease.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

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

/** Hands on what it reads of another stream and adds it to a digest: a staged file is proven by
    the bytes inflated for it, which the copy writes whole or fails, so it is never read back. */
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

/** The package in memory as a source of streams over its bytes: each reader of an entry gets a
    stream of its own, so that threads read the one archive side by side. (A ZipFile over a
    single stream positions and reads that stream unlocked as each entry's reader opens.) */
class PackageSource : public juce::InputSource
{
public:
    explicit PackageSource (const juce::MemoryBlock& bytes) : package (bytes) {}

    juce::InputStream* createInputStream() override { return new juce::MemoryInputStream (package, false); }
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return (juce::int64) (juce::pointer_sized_int) package.getData(); }

private:
    const juce::MemoryBlock& package;
};

/** A bundle file to stage: its path below the root folder, and its entry in the archive. */
struct FileToStage
{
    juce::String relativePath;
    int index;
    juce::int64 size;
};

/** The folders created so far, shared by the threads that stage. */
struct StagedFolders
{
    std::mutex lock;
    std::set<juce::String> created;
};

/** Stages one bundle file, failing, in this order, for a file without a checksum record, a
    linked destination, a folder that cannot be made, an entry that cannot be read, a file that
    cannot be written or is not as long as declared, and data that does not match its record. */
void stageBundleFile (juce::ZipFile& archive, const FileToStage& file, const ChecksumTable& checksums,
                      const juce::File& stagingFolder, StagedFolders& folders)
{
    const auto record = checksums.find (file.relativePath);
    requireThat (record != checksums.end(), "Unexpected bundle file.");

    const auto target = stagingFolder.getChildFile (file.relativePath);
    rejectLinkedDestination (target);

    {
        const std::lock_guard<std::mutex> guard (folders.lock);
        createStagedFolders (stagingFolder, target.getParentDirectory(), folders.created);
    }

    const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (file.index));
    requireThat (in != nullptr, "Cannot decompress bundle.");

    DigestingStream digesting (*in);
    stageFile (digesting, archive.getEntry (file.index)->uncompressedSize, target);
    requireThat (digesting.hex() == record->second, "Bundle checksum failed.");
}

/** Stages the files on as many threads as the machine has cores, each entry read through a
    stream of its own: inflating and hashing are most of staging's work. The
    largest files are taken first, so that no core is left with one at the end. None is begun
    once the cancellation is requested, nor any after a file that failed, and of the failures the
    one of the earliest file is thrown: the message is the one staging the files one after another
    in their order gives; a Cancel ranks as the failure of the file it stopped before. The calling
    thread reports each file staged. */
void stageBundleFiles (juce::ZipFile& archive, const std::vector<FileToStage>& files, const ChecksumTable& checksums,
                       const juce::File& stagingFolder, const ProgressCallback& progress,
                       const Cancellation& cancellation)
{
    const auto workers = (size_t) std::max (1u, std::thread::hardware_concurrency());
    std::vector<size_t> largestFirst (files.size());
    std::iota (largestFirst.begin(), largestFirst.end(), (size_t) 0);
    std::stable_sort (largestFirst.begin(), largestFirst.end(),
                      [&files] (size_t a, size_t b) { return files[a].size > files[b].size; });
    std::atomic<size_t> next { 0 }, firstFailed { files.size() };
    std::mutex lock;
    std::condition_variable changed;
    size_t staged = 0, finished = 0;
    std::map<size_t, std::exception_ptr> failures;
    StagedFolders folders;

    const auto fail = [&] (size_t file, std::exception_ptr failure)
    {
        const std::lock_guard<std::mutex> guard (lock);
        failures.emplace (file, failure);
        firstFailed = std::min (firstFailed.load(), file);
    };

    const auto stage = [&]
    {
        for (auto taken = next++; taken < files.size(); taken = next++)
        {
            const auto file = largestFirst[taken];

            if (file > firstFailed)
                continue;

            try
            {
                cancellation.throwIfRequested();
                stageBundleFile (archive, files[file], checksums, stagingFolder, folders);
            }
            catch (...)
            {
                fail (file, std::current_exception());
                continue;
            }

            const std::lock_guard<std::mutex> guard (lock);
            ++staged;
            changed.notify_one();
        }

        const std::lock_guard<std::mutex> guard (lock);
        ++finished;
        changed.notify_one();
    };

    std::vector<std::thread> threads;

    try
    {
        for (size_t i = 0; i < workers; ++i)
            threads.emplace_back (stage);
    }
    catch (const std::system_error&)
    {
        // The system gives fewer threads than cores: those that started share the files.
    }

    const auto running = std::max<size_t> (threads.size(), 1);

    if (threads.empty())
        stage();

    try
    {
        std::unique_lock<std::mutex> guard (lock);

        for (size_t reported = 0;;)
        {
            changed.wait (guard, [&] { return staged > reported || finished == running; });

            if (staged == reported)
                break;

            guard.unlock();

            if (progress)
                progress (StepMeasure { InstallStep::staging, (juce::int64) ++reported, (juce::int64) files.size() });
            else
                ++reported;

            guard.lock();
        }
    }
    catch (...)
    {
        fail (0, std::current_exception());
    }

    for (auto& thread : threads)
        thread.join();

    if (! failures.empty())
        std::rethrow_exception (failures.begin()->second);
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
    juce::ZipFile archive (new PackageSource (package));
    const auto root = packageBaseName (release);
    const auto directory = readArchiveDirectory (archive, root);

    const auto manifest = directory.find (root + "/" + manifestFileName);
    const auto checksumList = directory.find (root + "/" + checksumListFileName);
    requireThat (manifest != directory.end() && checksumList != directory.end(), "Missing release manifest.");

    checkManifest (readArchiveText (archive, manifest->second, maxManifestBytes), release);
    const auto checksums = parseChecksumList (readArchiveText (archive, checksumList->second, maxChecksumListBytes));
    const auto bundles = expectedBundlePaths (release.edition, release.version, release.platform);
    std::vector<FileToStage> toStage;
    std::set<juce::String> staged;

    for (const auto& [path, index] : directory)
    {
        const auto relativePath = path.substring (root.length() + 1);

        if (! archive.getEntry (index)->filename.endsWithChar ('/') && isInsideAnyBundle (bundles, relativePath))
        {
            toStage.push_back ({ relativePath, index, archive.getEntry (index)->uncompressedSize });
            staged.insert (relativePath);
        }
    }

    stageBundleFiles (archive, toStage, checksums, stagingFolder, progress, cancellation);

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
