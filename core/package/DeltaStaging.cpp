#include "package/DeltaStaging.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "package/ArchiveDirectory.h"
#include "package/ArchiveLayout.h"
#include "package/BundleStaging.h"
#include "package/PackageFormat.h"
#include "package/PackageIndex.h"
#include "package/PackageLimits.h"
#include "package/PackagePieces.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace nv
{
namespace
{
/** The end of the package fetched first: the end record and, for most packages, the whole
    directory; a larger directory takes one request more. */
constexpr juce::int64 tailBytes = 64 << 10;
/** Entries to fetch that lie at most this far apart are fetched in one request: a request costs
    a round trip, which on most lines brings more bytes than this. */
constexpr juce::int64 joinedGapBytes = 64 << 10;
/** Where the changed files come to more than this share of the package, in thousandths, the
    whole package is fetched instead. */
constexpr juce::int64 worthwhilePerMille = 750;
constexpr int endRecordBytes = 22;

/** Fetches ranges of the package from its source, and counts them. */
class PartFetcher
{
public:
    PartFetcher (const PackageRanges& sourceOfRanges, const ProgressCallback& progressToReport,
                 const Cancellation& cancellationToHeed)
        : source (sourceOfRanges), progress (progressToReport), cancellation (cancellationToHeed)
    {}

    /** Fetches the bytes of the ranges (first and last byte each) into the pieces, measuring the
        download against all of them. */
    void fetch (PackagePieces& pieces, const std::vector<std::pair<juce::int64, juce::int64>>& ranges)
    {
        juce::int64 batch = 0;

        for (const auto& [first, last] : ranges)
            batch += last - first + 1;

        const auto before = fetched;

        for (const auto& [first, last] : ranges)
        {
            cancellation.throwIfRequested();
            const auto measure = [&, start = fetched] (const Progress& report)
            {
                if (progress && report.measure.has_value())
                {
                    const auto done = start + report.measure->done;
                    progress ({ { InstallStep::download, done - before, batch },
                                "Downloading / " + megabytes (done) + " MB" });
                }
            };
            pieces.add (first, source (first, last, measure));
            fetched += last - first + 1;
        }
    }

    juce::int64 bytesFetched() const { return fetched; }

private:
    const PackageRanges& source;
    const ProgressCallback& progress;
    const Cancellation& cancellation;
    juce::int64 fetched = 0;
};

/** Where each entry's bytes lie in the package: from its local header to the next entry's, or
    to the directory, by entry index. */
std::vector<std::pair<juce::int64, juce::int64>> entrySpans (const PackagePieces& pieces, const DirectoryLayout& layout)
{
    std::vector<std::pair<juce::int64, size_t>> byOffset;

    for (size_t index = 0; index < layout.records.size(); ++index)
        byOffset.emplace_back (localHeaderOf (pieces, layout.records[index]), index);

    std::sort (byOffset.begin(), byOffset.end());
    std::vector<std::pair<juce::int64, juce::int64>> spans (layout.records.size());

    for (size_t at = 0; at < byOffset.size(); ++at)
    {
        const auto end = at + 1 < byOffset.size() ? byOffset[at + 1].first : layout.start;
        requireThat (byOffset[at].first < end, "Inconsistent archive directory.");
        spans[byOffset[at].second] = { byOffset[at].first, end - 1 };
    }

    return spans;
}

/** The ranges that bring every entry given: spans joined across small gaps, less what is
    held already. */
std::vector<std::pair<juce::int64, juce::int64>>
rangesFor (const std::vector<int>& entries, const std::vector<std::pair<juce::int64, juce::int64>>& spans,
           const PackagePieces& pieces)
{
    std::vector<std::pair<juce::int64, juce::int64>> wanted;

    for (const auto entry : entries)
        wanted.push_back (spans.at ((size_t) entry));

    std::sort (wanted.begin(), wanted.end());
    std::vector<std::pair<juce::int64, juce::int64>> joined;

    for (const auto& span : wanted)
        if (! joined.empty() && span.first - joined.back().second - 1 <= joinedGapBytes)
            joined.back().second = std::max (joined.back().second, span.second);
        else
            joined.push_back (span);

    std::vector<std::pair<juce::int64, juce::int64>> missing;

    for (const auto& [first, last] : joined)
        for (const auto& part : pieces.missingIn (first, last))
            missing.push_back (part);

    return missing;
}

/** Runs a step that writes nothing and reads what the ranges brought: a failure there is the
    service's, or a disagreement with the signed index, and the whole package decides instead.
    Returns that reason, with the failure's first line. */
std::optional<StagedChanges> disagreementIn (const std::function<void()>& step)
{
    try
    {
        step();
        return std::nullopt;
    }
    catch (const Failure& failure)
    {
        if (failure.kind == Failure::Kind::cancelled)
            throw;

        return StagedChanges { WholePackageReason::disagreement,
                               juce::String (failure.what()).upToFirstOccurrenceOf ("\r\n", false, false) };
    }
}

/** Each installed file of the release's bundles, by its path as the package names it. A
    bundle that is a link, or holds one, gives none: the commit refuses it, and nothing is
    read through it. */
std::map<juce::String, juce::File> installedFiles (const InstallRoots& roots, const juce::StringArray& bundlePaths)
{
    std::map<juce::String, juce::File> files;

    for (const auto& bundlePath : bundlePaths)
    {
        const auto format = bundlePath.upToFirstOccurrenceOf ("/", false, false);
        const auto root = roots.find (format);

        if (root == roots.end())
            continue;

        const auto bundle = platform::fileIn (root->second, bundlePath.fromFirstOccurrenceOf ("/", false, false));

        try
        {
            rejectLinkedDestination (bundle);
        }
        catch (const Failure&)
        {
            continue;
        }

        if (! bundle.isDirectory())
            continue;

        const auto listing = platform::listTree (bundle);

        if (listing.error.isNotEmpty())
            continue;

        for (const auto& entry : listing.entries)
            if (! entry.isFolder)
                files.emplace (bundlePath + "/" + entry.file.getRelativePathFrom (bundle).replaceCharacter ('\\', '/'),
                               entry.file);
    }

    return files;
}
/** What the end of a package, its manifest and its checksum list tell once proven against the
    signed index: the directory's layout, where each entry lies, the archive read over the pieces
    held, its directory and its checksums. */
struct IndexedPackage
{
    DirectoryLayout layout;
    std::vector<std::pair<juce::int64, juce::int64>> spans;
    std::unique_ptr<juce::ZipFile> archive;
    ArchiveDirectory directory;
    ChecksumTable checksums;
};

/** Fetches the end of the package, and the rest of its directory where the end does not hold it,
    then its manifest and checksum list, and proves them against the signed index and the
    release. Throws the first check that fails. */
IndexedPackage readIndexedPackage (PartFetcher& fetcher, PackagePieces& pieces, const PackageIndex& index,
                                   const Release& release)
{
    requireThat (index.size >= endRecordBytes && index.size <= maxPackageBytes, packageNotSigned,
                 Failure::Kind::refused, Failure::Reason::packageNotSigned);
    const auto tail = std::min (index.size, tailBytes);
    fetcher.fetch (pieces, { { index.size - tail, index.size - 1 } });

    if (const auto start = directoryStartOf (pieces); start < index.size - tail)
        fetcher.fetch (pieces, { { start, index.size - tail - 1 } });

    requireThat (directoryDigest (pieces) == index.directorySha256, "The package's directory is not the signed one.");
    IndexedPackage package;
    package.layout = checkDirectoryLayout (pieces);
    package.spans = entrySpans (pieces, package.layout);

    const auto root = packageBaseName (release);
    package.archive = std::make_unique<juce::ZipFile> (pieces.createSource());
    package.directory = readArchiveDirectory (*package.archive, root);
    const auto manifest = package.directory.find (root + "/" + manifestFileName);
    const auto list = package.directory.find (root + "/" + checksumListFileName);
    requireThat (manifest != package.directory.end() && list != package.directory.end(), "Missing release manifest.");

    fetcher.fetch (pieces, rangesFor ({ manifest->second, list->second }, package.spans, pieces));
    checkLocalHeader (pieces, package.layout, (size_t) manifest->second);
    checkLocalHeader (pieces, package.layout, (size_t) list->second);
    const auto listText = readArchiveText (*package.archive, list->second, maxChecksumListBytes);
    requireThat (checksumListDigest (listText) == index.checksumsSha256,
                 "The package's checksum list is not the signed one.");
    checkManifest (readArchiveText (*package.archive, manifest->second, maxManifestBytes), release);
    package.checksums = parseChecksumList (listText);
    return package;
}
} // namespace

StagedChanges verifyAndStageChanges (const PackageRanges& ranges, const PackageIndex& index, const Release& release,
                                     const InstallRoots& installedRoots, const juce::File& stagingFolder,
                                     BinaryCheck binaryCheck, const ProgressCallback& progress,
                                     const Cancellation& cancellation)
{
    PartFetcher fetcher (ranges, progress, cancellation);
    PackagePieces pieces (index.size);
    IndexedPackage package;
    const auto root = packageBaseName (release);

    // The first range would hold the whole package: fetched whole, it is proven by its digest.
    if (index.size <= tailBytes)
        return { WholePackageReason::smallPackage, "The package is small enough to fetch whole." };

    if (auto disagreement = disagreementIn ([&] { package = readIndexedPackage (fetcher, pieces, index, release); }))
        return *disagreement;

    createStagingFolder (stagingFolder);

    const auto bundles = expectedBundlePaths (release.edition, release.version, release.platform);
    const auto files = bundleFilesOf (*package.archive, package.directory, root, bundles);
    const auto installed = installedFiles (installedRoots, bundles);
    StagingTarget target (stagingFolder, (juce::int64) files.size());
    std::vector<char> copied (files.size(), 0);

    stageInParallel (
        files,
        [&] (const FileToStage& file)
        {
            const auto found = installed.find (file.relativePath);
            const auto copy = stageInstalledCopy (found != installed.end() ? found->second : juce::File(), file,
                                                  package.checksums, target);
            // The files staged are those of the list given, each taken once.
            copied[(size_t) (&file - files.data())] = copy ? 1 : 0;
            return copy;
        },
        target, progress, cancellation);

    std::vector<FileToStage> changed;
    std::vector<int> changedEntries;

    for (size_t i = 0; i < files.size(); ++i)
        if (copied[i] == 0)
        {
            changed.push_back (files[i]);
            changedEntries.push_back (files[i].index);
        }

    std::vector<std::pair<juce::int64, juce::int64>> changedRanges;

    if (auto disagreement = disagreementIn ([&] { changedRanges = rangesFor (changedEntries, package.spans, pieces); }))
        return *disagreement;

    juce::int64 toFetch = 0;

    for (const auto& [first, last] : changedRanges)
        toFetch += last - first + 1;

    if ((fetcher.bytesFetched() + toFetch) * 1000 > index.size * worthwhilePerMille)
        return { WholePackageReason::mostChanged, "Most of the package changed." };

    if (auto disagreement = disagreementIn (
            [&]
            {
                if (progress)
                    progress ("Fetching the files that changed: " + juce::String ((int) changed.size()) + " of "
                              + juce::String ((int) files.size()) + "...");

                fetcher.fetch (pieces, changedRanges);

                for (const auto& file : changed)
                {
                    checkLocalHeader (pieces, package.layout, (size_t) file.index);
                    proveArchiveFile (*package.archive, file, package.checksums);
                }
            }))
        return *disagreement;

    stageInParallel (
        changed,
        [&] (const FileToStage& file)
        {
            stageArchiveFile (*package.archive, file, package.checksums, target);
            return true;
        },
        target, progress, cancellation);

    finishStaging (package.checksums, files, bundles, release, stagingFolder, binaryCheck);
    return { WholePackageReason::none, {}, fetcher.bytesFetched(), index.size };
}
} // namespace nv
