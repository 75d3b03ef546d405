#include "package/PackageStaging.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/ArchiveDirectory.h"
#include "package/ArchiveLayout.h"
#include "package/BundleStaging.h"
#include "package/Digest.h"
#include "package/PackageFormat.h"
#include "package/PackageLimits.h"
#include "package/StagingPool.h"

namespace nv
{
namespace
{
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
} // namespace

void verifyAndStagePackage (const juce::MemoryBlock& package, const Release& release, const juce::File& stagingFolder,
                            BinaryCheck binaryCheck, const ProgressCallback& progress, const Cancellation& cancellation)
{
    requireThat ((juce::int64) package.getSize() <= maxPackageBytes
                     && sha256Hex (package.getData(), package.getSize()) == release.sha256,
                 packageNotSigned, Failure::Kind::refused, Failure::Reason::packageNotSigned);

    createStagingFolder (stagingFolder);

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
    const auto files = bundleFilesOf (archive, directory, root, bundles);

    StagingTarget target (stagingFolder, (juce::int64) files.size());
    stageInParallel (
        files,
        [&] (const FileToStage& file)
        {
            stageArchiveFile (archive, file, checksums, target);
            return true;
        },
        target, progress, cancellation);

    finishStaging (checksums, files, bundles, release, stagingFolder, binaryCheck);
}
} // namespace nv
