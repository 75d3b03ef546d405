// The staging of changes as the package floor meets it: handed ranges of a package held in
// memory, it stages the release from the installed files and the ranges it asks for, or says why
// the whole package must be fetched instead.

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestPackage.h"
#include "package/ArchiveLayout.h"
#include "package/DeltaStaging.h"
#include "package/PackageIndex.h"
#include "package/PackageLimits.h"
#include "package/PluginBinary.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* chords = "VST3/Rovenna.vst3/Contents/Resources/chords.bin";

/** What the ranges do to the package they hand out. */
enum class Source
{
    asSigned,
    /** The lowest bit of the CRC in the directory's first record flipped: only the directory's
        digest covers it. */
    forgedDirectory,
    /** Every range after the first fails as a cut download does. */
    cutAfterTheFirst
};

struct StagingCase
{
    const char* name;
    Source source;
    /** Whether the installed bundles hold the package's files but chords.bin; otherwise none. */
    bool installed;
    nv::WholePackageReason whole;
    const char* because;
};

std::ostream& operator<< (std::ostream& out, const StagingCase& row)
{
    return out << row.name;
}

class DeltaStaging : public testing::TestWithParam<StagingCase>
{
};

TEST_P (DeltaStaging, StagesFromTheRangesItIsHandedOrSaysWhyNot)
{
    const auto& row = GetParam();
    nv::test::TestPackage package ("Free", "1.5.0");
    package.withFile (chords, nv::test::randomBytes (50000, 3));
    package.withFile ("VST3/Rovenna.vst3/Contents/Resources/impulses.bin", nv::test::randomBytes (1000000, 7));
    const auto bytes = package.zip();
    const auto size = (juce::int64) bytes.getSize();
    const auto release = nv::test::releaseOf (bytes, "Free", "1.5.0");
    const auto digests = nv::packageIndexDigests (bytes, package.root());
    const nv::PackageIndex index { "/packages/free.zip", size, digests.directorySha256, digests.checksumsSha256 };

    nv::test::ScratchFolder scratch;
    const auto vst3 = scratch / "VST3";

    if (row.installed)
        for (const auto& [path, content] : package.files)
        {
            const auto file = vst3.getChildFile (juce::String (path).fromFirstOccurrenceOf ("VST3/", false, false));
            const auto& installed = path == chords ? std::string ("older chords") : content;
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (installed.data(), installed.size()));
        }

    const auto forged = nv::directoryStartOf (nv::WholePackage (bytes)) + 16;
    juce::int64 handedOut = 0;
    int ranges = 0;
    const nv::PackageRanges source = [&] (juce::int64 first, juce::int64 last, const nv::ProgressCallback&)
    {
        if (row.source == Source::cutAfterTheFirst && ranges > 0)
            throw nv::Failure ("Download interrupted. Check your internet connection and try again.",
                               nv::Failure::Kind::later, nv::Failure::Reason::downloadInterrupted);

        ++ranges;
        juce::MemoryBlock part (static_cast<const char*> (bytes.getData()) + first, (size_t) (last - first + 1));

        if (row.source == Source::forgedDirectory && first <= forged && forged <= last)
            static_cast<char*> (part.getData())[forged - first] ^= 1;

        handedOut += last - first + 1;
        return part;
    };

    const auto staged = nv::verifyAndStageChanges (source, index, release, { { "VST3", vst3 } }, scratch / "staging",
                                                   nv::BinaryCheck::windowsX64, {}, nv::Cancellation());

    EXPECT_EQ (staged.whole, row.whole);
    EXPECT_EQ (staged.because, row.because);

    if (row.whole == nv::WholePackageReason::none)
    {
        EXPECT_EQ (staged.fetched, handedOut);
        EXPECT_EQ (staged.size, size);
        EXPECT_LT (handedOut, size / 4) << "only the end, the lists and the one file that changed";
        const auto stagedChords = (scratch / "staging").getChildFile (chords);
        juce::MemoryBlock stagedBytes;
        ASSERT_TRUE (stagedChords.loadFileAsData (stagedBytes));
        EXPECT_EQ (std::string (static_cast<const char*> (stagedBytes.getData()), stagedBytes.getSize()),
                   package.files.at (chords));
    }
}

// clang-format off
const StagingCase stagingCases[] = {
    { "OneFileChanged", Source::asSigned, true, nv::WholePackageReason::none, "" },
    { "NothingInstalled", Source::asSigned, false, nv::WholePackageReason::mostChanged, "Most of the package changed." },
    { "ForgedDirectory", Source::forgedDirectory, true, nv::WholePackageReason::disagreement,
      "The package's directory is not the signed one." },
    { "CutAfterTheFirstRange", Source::cutAfterTheFirst, true, nv::WholePackageReason::disagreement,
      "Download interrupted. Check your internet connection and try again." },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P (Table, DeltaStaging, testing::ValuesIn (stagingCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
