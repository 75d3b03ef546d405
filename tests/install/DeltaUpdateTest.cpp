#include "fixtures/FailureOf.h"
#include "fixtures/FaultyDownloads.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestMachine.h"
#include "fixtures/TestPackage.h"
#include "install/InstallRun.h"
#include "install/RunOutcome.h"
#include "package/ArchiveLayout.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
using Kind = nv::test::DownloadFault::Kind;

/** How the release installed last differs from the one installed before it. */
enum class Change
{
    oneFileChanged,
    fileAdded,
    fileRemoved,
    mostChanged,
    /** Premium over Free: Rovenna is installed, Tessary Premium is not. */
    bundleAdded,
    /** A beta is installed beside the stable release; the next stable release retires it. */
    betaRetired,
    installedFileTampered,
    /** The next package is no larger than the end of a package read first. */
    smallPackage
};

/** A byte of the package that only the range answers carry flipped. */
enum class Forgery
{
    none,
    /** The CRC of the directory's first record: only the directory's digest covers it. */
    directory,
    /** The manifest's version, which the checksum list does not cover. */
    manifest,
    /** The name in the local header of the changed file. */
    localHeader,
    /** A byte of the changed file's data. */
    fetchedFile
};

struct DeltaCase
{
    const char* name;
    Change change;
    std::vector<nv::test::DownloadFault> faults;
    Forgery forgery;
    /** Empty: only the files that changed are fetched. Otherwise the reason the log gives for
        downloading the whole package. */
    const char* wholeBecause;
    /** Whether the service answers on loopback, through the platform's transport, rather than
        in memory. */
    bool onLoopback = false;
};

std::ostream& operator<< (std::ostream& out, const DeltaCase& row)
{
    return out << row.name;
}

class DeltaUpdate : public testing::TestWithParam<DeltaCase>
{
};

constexpr const char* tessaryResources = "VST3/Tessary Free.vst3/Contents/Resources/";
constexpr const char* rovennaResources = "VST3/Rovenna.vst3/Contents/Resources/";

/** The package of an edition's release: the test bundles, and in Rovenna's resources a file of
    chords and large impulse responses, which lie between the manifest and the end of the
    package, out of reach of its first range. */
nv::test::TestPackage packageOf (const juce::String& edition, const juce::String& version)
{
    nv::test::TestPackage package (edition, version);
    const auto rovenna = package.binaryPath (1).substr (0, package.binaryPath (1).find ("/Contents/"));
    package.withFile (rovenna + "/Contents/Resources/chords.bin", nv::test::randomBytes (50000, 3));
    package.withFile (rovenna + "/Contents/Resources/impulses.bin", nv::test::randomBytes (1000000, 7));
    return package;
}

juce::MemoryBlock zipOf (const nv::test::TestPackage& package)
{
    auto entries = package.entries();

    // The manifest and the chords as they stand, so that a byte of them can be forged alone.
    for (auto& entry : entries)
        if (entry.name.find ("/manifest.json") != std::string::npos
            || entry.name.find ("/chords.bin") != std::string::npos)
            entry.method = 0;

    return nv::test::writeZip (entries);
}

/** Where the text first stands in the bytes, after the offset given. */
juce::int64 offsetOf (const juce::MemoryBlock& bytes, const std::string& text, juce::int64 after = 0)
{
    const std::string all (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto at = all.find (text, (size_t) after);
    return at == std::string::npos ? -1 : (juce::int64) at;
}

/** Offers the package alone, on a service of its own in memory or on loopback, for as long as
    it lives. */
struct Offer
{
    Offer (const nv::test::TestPackage& package, bool onLoopback)
    {
        bytes = zipOf (package);
        folder.get()
            .getChildFile (nv::packageFileName (package.edition, package.version, package.platform))
            .replaceWithData (bytes.getData(), bytes.getSize());

        if (onLoopback)
            service = std::make_unique<nv::test::ReleaseServiceThread> (folder.get());
        else
            memory = std::make_unique<nv::test::ReleaseServiceInMemory> (folder.get());
    }

    bool isServing() const { return memory != nullptr || service->origin().isNotEmpty(); }

    /** Points the endpoint at the service. */
    void serve (nv::ServiceEndpoint& endpoint) const
    {
        if (memory != nullptr)
            endpoint = memory->endpoint();
        else
            endpoint.origin = service->origin();
    }

    /** A proxy before the service that breaks its answers as the faults say. */
    std::unique_ptr<nv::test::FaultyDownloads> proxy (const std::vector<nv::test::DownloadFault>& faults) const
    {
        return memory != nullptr ? std::make_unique<nv::test::FaultyDownloads> (memory->handler(), faults)
                                 : std::make_unique<nv::test::FaultyDownloads> (service->origin(), faults);
    }

    nv::test::ScratchFolder folder;
    juce::MemoryBlock bytes;
    std::unique_ptr<nv::test::ReleaseServiceThread> service;
    std::unique_ptr<nv::test::ReleaseServiceInMemory> memory;
};

juce::String install (nv::Installation installation, const std::function<void (nv::ServiceEndpoint&)>& serve,
                      const juce::String& edition, juce::StringArray& lines, const nv::ReleaseChoice& choice = {})
{
    serve (installation.service);
    nv::Cancellation cancellation;
    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome = nv::outcomeLine (nv::runInstall (
                installation, nv::fetchLatestRelease (installation, edition, choice),
                [&] (const nv::Progress& report)
                {
                    if (report.line.isNotEmpty() && ! report.measure.has_value())
                        lines.add (report.line);

                    // What the window shows of such an update, told apart from the line.
                    if (const auto& fetched = report.changedFilesFetched)
                        lines.add ("(fetched " + juce::String (fetched->fetched) + " of " + juce::String (fetched->size)
                                   + ")");
                },
                cancellation));
        });
    return failure == "no failure" ? outcome : failure;
}

/** Every file of the bundles in the folder, by its path below the folder, with its bytes. */
std::map<juce::String, juce::String> filesIn (const juce::File& folder, const juce::StringArray& bundles)
{
    std::map<juce::String, juce::String> files;

    for (const auto& bundle : bundles)
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder.getChildFile (bundle), true, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;
            entry.getFile().loadFileAsData (bytes);
            files["VST3/" + entry.getFile().getRelativePathFrom (folder).replaceCharacter ('\\', '/')] =
                bytes.toString();
        }

    return files;
}

// Every row installs a release of Free (or Premium, or a beta beside it) from the release service,
// then the next release, whose package the service answers by range through a proxy that counts
// the package bytes it sends, breaks the answers as the row says or forges a byte of the range
// answers alone. Either only the files that changed are fetched, or the log says why the whole
// package is downloaded once; either way the installed bundles are the new package's, byte for byte.
TEST_P (DeltaUpdate, FetchesOnlyTheChangedFilesOrTheWholePackageOnce)
{
    const auto& row = GetParam();
    nv::test::TestMachine machine;
    const auto installed = juce::String ("Installed ");
    juce::StringArray lines;

    const auto installOffered = [&] (const nv::test::TestPackage& package)
    {
        const Offer offer (package, row.onLoopback);
        ASSERT_TRUE (offer.isServing());
        lines.clear();
        ASSERT_TRUE (
            install (machine.installation, [&] (nv::ServiceEndpoint& endpoint) { offer.serve (endpoint); },
                     package.edition, lines,
                     // A beta reaches those who ask for it alone.
                     { package.version.contains ("-beta.") ? nv::ReleaseChannel::beta : nv::ReleaseChannel::stable,
                       false })
                .startsWith (installed))
            << lines.joinIntoString ("\n");
    };

    installOffered (packageOf ("Free", "1.4.0"));

    if (row.change == Change::betaRetired)
        installOffered (packageOf ("Free", "1.5.0-beta.1"));

    auto next = packageOf (row.change == Change::bundleAdded ? "Premium" : "Free",
                           row.change == Change::bundleAdded ? "2.0.0" : "1.5.0");
    const auto changedFile = std::string (rovennaResources) + "chords.bin";

    switch (row.change)
    {
    case Change::oneFileChanged:
        next.withFile (changedFile, nv::test::randomBytes (50000, 4));
        break;
    case Change::fileAdded:
        next.withFile (std::string (tessaryResources) + "presets.json", "{ \"presets\": [] }\n");
        break;
    case Change::fileRemoved:
        next.files.erase (std::string (tessaryResources) + "moduleinfo.json");
        next.withFile (changedFile, next.files[changedFile]);
        break;
    case Change::mostChanged:
        next.withFile (std::string (rovennaResources) + "impulses.bin", nv::test::randomBytes (1000000, 8));
        break;
    case Change::smallPackage:
        next = nv::test::TestPackage ("Free", "1.5.0");
        break;
    case Change::bundleAdded:
    case Change::betaRetired:
        break;
    case Change::installedFileTampered:
    {
        // As long as the file installed: only its bytes tell.
        const auto tampered = nv::test::randomBytes (50000, 9);
        machine.vst3Folder()
            .getChildFile ("Rovenna.vst3/Contents/Resources/chords.bin")
            .replaceWithData (tampered.data(), tampered.size());
    }
    break;
    }

    const Offer offer (next, row.onLoopback);
    ASSERT_TRUE (offer.isServing());
    const auto proxy = offer.proxy (row.faults);
    const auto& bytes = offer.bytes;
    const auto size = (juce::int64) bytes.getSize();

    switch (row.forgery)
    {
    case Forgery::none:
        break;
    case Forgery::directory:
        proxy->alterInParts (nv::directoryStartOf (nv::WholePackage (bytes)) + 16);
        break;
    case Forgery::manifest:
        proxy->alterInParts (offsetOf (bytes, "\"version\": \"1.5.0\"") + 16);
        break;
    case Forgery::localHeader:
        proxy->alterInParts (offsetOf (bytes, next.root() + "/" + changedFile) + 1);
        break;
    case Forgery::fetchedFile:
        proxy->alterInParts (offsetOf (bytes, next.root() + "/" + changedFile) + (juce::int64) next.root().size()
                             + (juce::int64) changedFile.size() + 1000);
        break;
    }

    lines.clear();
    const auto outcome = install (
        machine.installation,
        [&] (nv::ServiceEndpoint& endpoint)
        {
            offer.serve (endpoint);
            proxy->serve (endpoint);
        },
        next.edition, lines);
    const auto log = lines.joinIntoString ("\n");
    ASSERT_TRUE (outcome.startsWith (installed)) << outcome << "\n" << log;

    const auto bundles = juce::StringArray (nv::productDisplayName (next.edition, next.version) + ".vst3",
                                            nv::sharedPluginDisplayName (next.version) + ".vst3");
    std::map<juce::String, juce::String> expected;

    for (const auto& [path, content] : next.files)
        expected[path] = juce::String::fromUTF8 (content.data(), (int) content.size());

    EXPECT_TRUE (filesIn (machine.vst3Folder(), bundles) == expected) << "the new package's files, and no others";
    EXPECT_FALSE (machine.vst3Folder().getChildFile ("Tessary Free Beta.vst3").exists());

    if (juce::String (row.wholeBecause).isEmpty())
    {
        EXPECT_TRUE (log.contains ("Fetched " + juce::String (proxy->packageBytesSent()) + " of " + juce::String (size)
                                   + " bytes of the package: only the files that changed."))
            << log;
        EXPECT_TRUE (lines.contains ("(fetched " + juce::String (proxy->packageBytesSent()) + " of "
                                     + juce::String (size) + ")"))
            << log;
        EXPECT_LT (proxy->packageBytesSent(), size / 4) << log;
    }
    else
    {
        EXPECT_TRUE (log.contains (juce::String ("Downloading the whole package: ") + row.wholeBecause)) << log;
        EXPECT_FALSE (log.contains ("(fetched ")) << log;
        EXPECT_GE (proxy->packageBytesSent(), size) << log;
        EXPECT_LT (proxy->packageBytesSent(), 2 * size) << "the whole package once\n" << log;
    }
}

// clang-format off
const DeltaCase deltaCases[] = {
        DeltaCase { "OneFileChanged", Change::oneFileChanged, {}, Forgery::none, "" },
        DeltaCase { "FileAdded", Change::fileAdded, {}, Forgery::none, "" },
        DeltaCase { "FileRemoved", Change::fileRemoved, {}, Forgery::none, "" },
        DeltaCase { "BundleAdded", Change::bundleAdded, {}, Forgery::none, "" },
        DeltaCase { "BetaRetired", Change::betaRetired, {}, Forgery::none, "" },
        DeltaCase { "InstalledFileTampered", Change::installedFileTampered, {}, Forgery::none, "" },
        DeltaCase { "MostOfThePackageChanged", Change::mostChanged, {}, Forgery::none, "Most of the package changed." },
        DeltaCase { "SmallPackage", Change::smallPackage, {}, Forgery::none, "The package is small enough to fetch whole." },
        DeltaCase { "ForgedDirectory", Change::oneFileChanged, {}, Forgery::directory,
                    "The package's directory is not the signed one." },
        DeltaCase { "ManifestDisagrees", Change::oneFileChanged, {}, Forgery::manifest,
                    "Archive manifest does not match the signed release." },
        DeltaCase { "LocalHeaderDisagrees", Change::oneFileChanged, {}, Forgery::localHeader,
                    "Inconsistent archive directory." },
        DeltaCase { "FetchedFileForged", Change::oneFileChanged, {}, Forgery::fetchedFile, "Bundle checksum failed." },
        DeltaCase { "ServiceIgnoresRanges", Change::oneFileChanged, { { Kind::ignoreRange } }, Forgery::none,
                    "The service did not answer the part of the package asked for." },
        DeltaCase { "RangeStartsElsewhere", Change::oneFileChanged, { { Kind::startElsewhere } }, Forgery::none,
                    "The service did not answer the part of the package asked for." },
        DeltaCase { "ValidatorChanged", Change::oneFileChanged, { {}, {}, { Kind::anotherValidator } }, Forgery::none,
                    "The service did not answer the part of the package asked for." },
        DeltaCase { "CutInAPart", Change::oneFileChanged, { { Kind::cut, 0 } }, Forgery::none,
                    "Download interrupted. Check your internet connection and try again." } };
// clang-format on

INSTANTIATE_TEST_SUITE_P (Rows, DeltaUpdate, testing::ValuesIn (deltaCases),
                          [] (const auto& info) { return info.param.name; });

/** The rows that run on loopback as well, where the platform's transport asks for ranges, meets
    a range that starts elsewhere, and a cut in a part. */
std::vector<DeltaCase> onLoopback()
{
    std::vector<DeltaCase> rows;

    for (auto row : deltaCases)
        if (juce::StringArray { "OneFileChanged", "RangeStartsElsewhere", "CutInAPart" }.contains (row.name))
        {
            row.onLoopback = true;
            rows.push_back (row);
        }

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Loopback, DeltaUpdate, testing::ValuesIn (onLoopback()),
                          [] (const auto& info) { return info.param.name; });
} // namespace
