// Package verification and staging against an adversarial corpus: each row is an archive, built
// by a writer that can lie, and the exact message it must end with.

#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestPackage.h"
#include "package/ArchiveDirectory.h"
#include "package/BundleStaging.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"
#include "package/PackageStaging.h"
#include "package/PluginBinary.h"

#include "PackageBuilder.h"

#include <gtest/gtest.h>

#include <utility>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{
using nv::test::TestPackage;
using nv::test::ZipEntry;

const char* const ok = "no failure";
const char* const hashMismatch = "Downloaded package hash does not match the signed release.";
const char* const entryCount = "Invalid archive entry count.";
const char* const inconsistent = "Inconsistent archive directory.";
const char* const unsafePath = "Unsafe archive path.";
const char* const fileType = "Unsupported archive file type.";
const char* const duplicate = "Duplicate archive path.";
const char* const wrongRoot = "Unexpected archive root.";
const char* const entryTooLarge = "Invalid expanded size.";
const char* const beyondLimit = "Archive expands beyond the limit.";
const char* const missingManifest = "Missing release manifest.";
const char* const manifestMismatch = "Archive manifest does not match the signed release.";
const char* const notJson = "Invalid service metadata.";
const char* const metadataTooLarge = "Archive metadata too large.";
const char* const truncatedMetadata = "Truncated archive metadata.";
const char* const badRecord = "Invalid bundle checksum record.";
const char* const badRecordPath = "Invalid bundle checksum path.";
const char* const unexpectedFile = "Unexpected bundle file.";
const char* const wrongSize = "Truncated or oversized bundle file.";
const char* const checksumFailed = "Bundle checksum failed.";
const char* const missingFile = "Missing bundle file.";
const char* const missingBundle = "Missing plugin bundle.";
const char* const headerMissing = "Plugin PE header missing.";
const char* const badPeOffset = "Invalid PE offset.";
const char* const notX64 = "Plugin is not Windows x64.";

constexpr juce::uint32 regularFile = 0100644u << 16;
const std::string rovenna = "VST3/Rovenna.vst3/Contents/Resources/";

struct StagingCase
{
    std::string name;
    std::function<juce::MemoryBlock()> package;
    const char* expected;
    juce::String version = "1.4.0";
    juce::String platform = "windows-x64";
    juce::String edition = "Free";
};

std::ostream& operator<< (std::ostream& out, const StagingCase& row)
{
    return out << row.name;
}

/** A good package with one more entry inside its root folder. */
juce::MemoryBlock with (ZipEntry entry)
{
    return TestPackage().withEntry (std::move (entry)).zip();
}

/** A good package with one more entry stored under exactly this name. */
juce::MemoryBlock withStoredName (const std::string& name, juce::uint32 attributes = regularFile)
{
    TestPackage package;
    package.extra.push_back ({ name, "x", 0, std::nullopt, attributes });
    return package.zip();
}

juce::MemoryBlock withChecksums (const std::string& list)
{
    TestPackage package;
    package.checksums = list;
    return package.zip();
}

juce::MemoryBlock withManifest (const std::string& manifest)
{
    TestPackage package;
    package.manifest = manifest;
    return package.zip();
}

juce::MemoryBlock withBinary (const std::string& bytes)
{
    TestPackage package;
    return package.withFile (package.binaryPath (1), bytes).zip();
}

/** A good package whose Rovenna binary lies under another file name in its folder. */
juce::MemoryBlock withBinaryNamed (const std::string& name)
{
    TestPackage package;
    const auto bytes = package.files[package.binaryPath (1)];
    package.files.erase (package.binaryPath (1));
    return package.withFile ("VST3/Rovenna.vst3/Contents/x86_64-win/" + name, bytes).zip();
}

/** A good package whose every path has its text replaced as given, in the files and the
    checksum list alike. */
juce::MemoryBlock withPathsRenamed (const juce::String& from, const juce::String& to)
{
    TestPackage package;
    const auto files = std::exchange (package.files, {});

    for (const auto& [path, bytes] : files)
        package.files[juce::String (path).replace (from, to).toStdString()] = bytes;

    return package.zip();
}

/** A beta release's package that holds the stable release's bundles, checksums and all. */
juce::MemoryBlock betaWithStableBundles()
{
    TestPackage package ("Free", "1.5.0-beta.1");
    package.files = TestPackage().files;
    package.checksums = nv::test::checksumListOf (package.files);
    return package.zip();
}

/** A good package whose Rovenna bundle is its folders alone, with no file in them. */
juce::MemoryBlock withRovennaFoldersOnly()
{
    TestPackage package;

    for (auto it = package.files.begin(); it != package.files.end();)
        it = it->first.rfind ("VST3/Rovenna", 0) == 0 ? package.files.erase (it) : std::next (it);

    package.checksums = nv::test::checksumListOf (package.files);
    package.withEntry (nv::test::directoryEntry ("VST3/Rovenna.vst3"))
        .withEntry (nv::test::directoryEntry (rovenna.substr (0, rovenna.size() - 1)));
    return package.zip();
}

/** A Mac package, whose bundles are Audio Units as well as VST3s. */
juce::MemoryBlock macPackageWithAudioUnits()
{
    TestPackage package ("Free", "1.4.0", "macos-universal");
    package.withFile ("AU/Tessary Free.component/Contents/MacOS/Tessary Free", "x")
        .withFile ("AU/Rovenna.component/Contents/MacOS/Rovenna", "x");
    return package.zip();
}

/** A good package whose manifest is stored with a declared size one byte short of its own. */
juce::MemoryBlock withManifestLongerThanDeclared()
{
    TestPackage package;
    package.extra.push_back (
        { package.root() + "/manifest.json", *package.manifest, 8, (juce::uint32) package.manifest->size() - 1 });
    package.manifest.reset();
    return package.zip();
}

/** A good package whose entries, together with filler directories, number count. */
juce::MemoryBlock withEntryCount (size_t count)
{
    TestPackage package;
    const auto root = package.root();

    for (auto n = package.entries().size(); n < count; ++n)
        package.extra.push_back (nv::test::directoryEntry (root + "/filler/" + std::to_string (n)));

    return package.zip();
}

/** A good package with a member outside the bundles whose declared size brings the sum of all
    declared sizes to the limit plus over. */
juce::MemoryBlock withDeclaredTotal (juce::int64 over)
{
    TestPackage package;
    juce::int64 total = 0;

    for (const auto& entry : package.entries())
        total += (juce::int64) entry.data.size();

    package.extra.push_back (
        { package.root() + "/padding.bin", "", 0, (juce::uint32) (nv::maxExpandedBytes - total + over) });
    return package.zip();
}

/** One compressed kernel of 16 MiB of zeros, and twenty more records that point at it. */
juce::MemoryBlock overlappingBomb()
{
    TestPackage package;
    const auto kernel = package.entries().size();
    package.withEntry ({ rovenna + "kernel", std::string (16 << 20, '\0') });

    for (int copy = 0; copy < 20; ++copy)
        package.withEntry ({ rovenna + "copy" + std::to_string (copy), "", 8, 16u << 20, regularFile, kernel });

    return package.zip();
}

/** A good package with its bytes changed after writing, as a faulty tool or a tampering hand
    would leave them. */
juce::MemoryBlock tampered (const std::function<void (std::string&)>& change)
{
    const auto good = TestPackage().zip();
    std::string bytes (static_cast<const char*> (good.getData()), good.getSize());
    change (bytes);
    return { bytes.data(), bytes.size() };
}

/** Adds to the little-endian field of the given width at offset. */
void shiftField (std::string& bytes, size_t offset, int width, int by)
{
    juce::int64 value = 0;

    for (int i = width; --i >= 0;)
        value = value << 8 | (juce::uint8) bytes[offset + (size_t) i];

    value += by;

    for (int i = 0; i < width; ++i)
        bytes[offset + (size_t) i] = (char) (value >> (8 * i));
}

/** Where the fields of a good package's end record start: it is its last 22 bytes. */
size_t endRecord (const std::string& bytes)
{
    return bytes.size() - 22;
}

/** Where the central directory of a good package starts. */
size_t directoryStart (const std::string& bytes)
{
    size_t offset = 0;

    for (int i = 4; --i >= 0;)
        offset = offset << 8 | (juce::uint8) bytes[endRecord (bytes) + 16 + (size_t) i];

    return offset;
}

std::vector<StagingCase> corpus()
{
    // clang-format off
    std::vector<StagingCase> rows {
        { "good", [] { return TestPackage().zip(); }, ok },
        { "goodPremiumBeta", [] { return TestPackage ("Premium", "2.1.0-beta.2").zip(); }, ok, "2.1.0-beta.2", "windows-x64", "Premium" },
        { "packageOver80MiB", [] { return juce::MemoryBlock ((size_t) nv::maxPackageBytes + 1, true); }, hashMismatch },
        { "packageOf80MiBIsHashed", [] { return juce::MemoryBlock ((size_t) nv::maxPackageBytes, true); }, entryCount },

        // The archive's directory.
        { "notAnArchive", [] { return juce::MemoryBlock ("not an archive", 14); }, entryCount },
        { "noEntries", [] { return nv::test::writeZip ({}); }, entryCount },
        { "entries5999", [] { return withEntryCount (5999); }, ok },
        { "entries6000", [] { return withEntryCount (6000); }, entryCount },
        { "entryOf240MiBAndOneByte", [] { return with ({ "big.bin", "", 0, nv::maxExpandedBytes + 1 }); }, entryTooLarge },
        { "declaredTotalAtLimit", [] { return withDeclaredTotal (0); }, ok },
        { "declaredTotalOneByteOver", [] { return withDeclaredTotal (1); }, beyondLimit },
        { "overlappingEntryBomb", overlappingBomb, inconsistent },
        // The ZIP structure must have the one reading JUCE's reader takes. The first entry's
        // local header starts the package, its name at byte 30.
        { "layout_bytesBeforeTheArchive", [] { return tampered ([] (auto& b) { b.insert (0, 64, 'x'); }); }, inconsistent },
        { "layout_bytesAfterTheEndRecord", [] { return tampered ([] (auto& b) { b += "x"; }); }, entryCount },
        { "layout_comment", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 20, 2, 7); b += "comment"; }); }, inconsistent },
        { "layout_countOneMore", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 8, 2, 1); shiftField (b, endRecord (b) + 10, 2, 1); }); }, entryCount },
        { "layout_countOneFewer", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 8, 2, -1); shiftField (b, endRecord (b) + 10, 2, -1); }); }, entryCount },
        { "layout_countsOfDiskAndArchiveDiffer", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 8, 2, -1); }); }, inconsistent },
        { "layout_directorySizeShort", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 12, 4, -1); }); }, inconsistent },
        { "layout_directoryOffsetOneOn", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 16, 4, 1); }); }, inconsistent },
        // JUCE's reader looks four bytes before an offset that misses the directory.
        { "layout_directoryOffsetFourOn", [] { return tampered ([] (auto& b) { shiftField (b, endRecord (b) + 16, 4, 4); shiftField (b, endRecord (b) + 12, 4, -4); }); }, inconsistent },
        { "layout_localNameDiffers", [] { return tampered ([] (auto& b) { b[30] = (char) (b[30] ^ 0x20); }); }, inconsistent },
        { "layout_localMethodDiffers", [] { return tampered ([] (auto& b) { shiftField (b, 8, 2, -8); }); }, inconsistent },
        { "layout_localSizeDiffers", [] { return tampered ([] (auto& b) { shiftField (b, 22, 4, 1); }); }, inconsistent },
        { "layout_recordPointsIntoTheDirectory", [] { return tampered ([] (auto& b) { shiftField (b, directoryStart (b) + 42, 4, (int) directoryStart (b)); }); }, inconsistent },
        { "symbolicLink", [] { return withStoredName (TestPackage().root() + "/link", 0120777u << 16); }, unsafePath },
        { "fifo", [] { return withStoredName (TestPackage().root() + "/fifo", 010644u << 16); }, fileType },
        { "blockDevice", [] { return withStoredName (TestPackage().root() + "/disk", 060644u << 16); }, fileType },
        { "socket", [] { return withStoredName (TestPackage().root() + "/socket", 0140755u << 16); }, fileType },
        { "noUnixType", [] { return withStoredName (TestPackage().root() + "/readme.txt", 0); }, ok },
        { "caseOnlyDuplicate", [] { return with ({ "VST3/Rovenna.vst3/contents/resources/MODULEINFO.JSON", "x" }); }, duplicate },
        // Letter case in every script, as NTFS folds it, whatever the locale.
        { "accentedCaseDuplicate", [] { return TestPackage().withEntry ({ rovenna + "\xc3\x89t\xc3\xa9.txt", "x" }).withEntry ({ rovenna + "\xc3\xa9t\xc3\xa9.txt", "y" }).zip(); }, duplicate },
        { "cyrillicCaseDuplicate", [] { return TestPackage().withEntry ({ rovenna + "\xd0\x94", "x" }).withEntry ({ rovenna + "\xd0\xb4", "y" }).zip(); }, duplicate },
        { "finalSigmaDuplicate", [] { return TestPackage().withEntry ({ rovenna + "\xcf\x83", "x" }).withEntry ({ rovenna + "\xcf\x82", "y" }).zip(); }, duplicate },
        { "directoryThenFileOfTheSameName", [] { return TestPackage().withEntry (nv::test::directoryEntry ("docs")).withEntry ({ "docs", "x" }).zip(); }, duplicate },
        { "outsideTheRoot", [] { return withStoredName ("Other/readme.txt"); }, wrongRoot },
        { "rootWithASuffix", [] { return withStoredName (TestPackage().root() + "2/readme.txt"); }, wrongRoot },
        { "rootOfTheWrongCase", [] { return withStoredName (juce::String (TestPackage().root()).toLowerCase().toStdString() + "/readme.txt"); }, wrongRoot },
        { "rootAsDirectoryEntry", [] { TestPackage p; p.extra.push_back (nv::test::directoryEntry (p.root())); return p.zip(); }, ok },

        // The manifest and the checksum list.
        { "noManifest", [] { TestPackage p; p.manifest.reset(); return p.zip(); }, missingManifest },
        { "noChecksumList", [] { TestPackage p; p.checksums.reset(); return p.zip(); }, missingManifest },
        { "manifestInASubfolder", [] { TestPackage p; p.withEntry ({ "docs/manifest.json", *p.manifest }); p.manifest.reset(); return p.zip(); }, missingManifest },
        { "manifestArray", [] { return withManifest ("[\"Norvane\", \"Free\", \"1.4.0\", \"windows\"]"); }, manifestMismatch },
        { "manifestString", [] { return withManifest ("\"Norvane\""); }, notJson },
        { "manifestNotUtf8", [] { return withManifest ("{\"publisher\": \"Norvane\\\xe2\"}"); }, notJson },
        { "manifestWithoutPublisher", [] { return withManifest ("{\"edition\": \"Free\", \"version\": \"1.4.0\", \"platform\": \"windows\"}"); }, manifestMismatch },
        { "manifestOfAnotherVersion", [] { return withManifest ("{\"publisher\": \"Norvane\", \"edition\": \"Free\", \"version\": \"1.3.9\", \"platform\": \"windows\"}"); }, manifestMismatch },
        { "manifestWithTheLongPlatform", [] { return withManifest ("{\"publisher\": \"Norvane\", \"edition\": \"Free\", \"version\": \"1.4.0\", \"platform\": \"windows-x64\"}"); }, manifestMismatch },
        { "manifestOf64KiB", [] { auto m = *TestPackage().manifest; return withManifest (m + std::string (65536 - m.size(), ' ')); }, ok },
        { "manifestOver64KiB", [] { auto m = *TestPackage().manifest; return withManifest (m + std::string (65537 - m.size(), ' ')); }, metadataTooLarge },
        { "manifestLongerThanDeclared", withManifestLongerThanDeclared, truncatedMetadata },
        { "checksumsWithCrLfAndBlankLines", [] { return withChecksums ("\r\n" + juce::String (*TestPackage().checksums).replace ("\n", "\r\n\r\n").toStdString()); }, ok },
        { "checksumsWithLoneCarriageReturns", [] { return withChecksums (juce::String (*TestPackage().checksums).replace ("\n", "\r").toStdString()); }, ok },
        { "checksumsWithALineOfSpaces", [] { return withChecksums (*TestPackage().checksums + "   \n"); }, badRecord },
        { "checksumsNotUtf8", [] { return withChecksums (*TestPackage().checksums + "\\\xf0"); }, badRecord },
        { "checksumsWithAByteOrderMark", [] { return withChecksums ("\xef\xbb\xbf" + *TestPackage().checksums); }, badRecord },
        { "checksumSingleSpace", [] { return withChecksums (juce::String (*TestPackage().checksums).replace ("  ", " ").toStdString()); }, badRecord },
        { "checksumTab", [] { return withChecksums (juce::String (*TestPackage().checksums).replace ("  ", "\t").toStdString()); }, badRecord },
        { "checksumSpaceAsterisk", [] { return withChecksums (juce::String (*TestPackage().checksums).replace ("  ", " *").toStdString()); }, badRecord },
        { "checksumUpperCaseDigit", [] { auto list = *TestPackage().checksums; list[list.find_first_of ("abcdef")] -= 32; return withChecksums (list); }, badRecordPath },
        { "checksumDuplicatePath", [] { auto list = *TestPackage().checksums; return withChecksums (list + list.substr (0, list.find ('\n') + 1)); }, badRecordPath },
        { "checksumUnsafePath", [] { return withChecksums (*TestPackage().checksums + std::string (64, 'a') + "  VST3/../x\n"); }, badRecordPath },
        { "checksumRecordOutsideTheBundles", [] { return withChecksums (*TestPackage().checksums + std::string (64, 'a') + "  manifest.json\n"); }, ok },

        // The bundles.
        { "fileWithoutRecord", [] { TestPackage p; p.extra.push_back ({ p.root() + "/" + rovenna + "extra.txt", "x" }); return p.zip(); }, unexpectedFile },
        { "recordWithoutFile", [] { return withChecksums (*TestPackage().checksums + std::string (64, 'a') + "  " + rovenna + "gone.txt\n"); }, missingFile },
        { "fileUnlikeItsRecord", [] { TestPackage p; p.files[p.binaryPath (0)][0x100] = 1; return p.zip(); }, checksumFailed },
        // The files stage on several threads: a large early file that fails its record outranks
        // a later small one that has none, though that one fails first.
        { "anEarlyFailureOutranksALaterOne", []
          {
              TestPackage p;
              p.withFile (rovenna + "a-large", std::string (8 << 20, 'l')).files[rovenna + "a-large"][0] = 'x';
              p.extra.push_back ({ p.root() + "/VST3/Tessary Free.vst3/Contents/Resources/unlisted", "x" });
              return p.zip();
          }, checksumFailed },
        { "inflatesOneByteMore", [] { return with ({ rovenna + "data.bin", std::string (5000, 'a'), 8, 4999 }); }, wrongSize },
        { "inflatesOneByteLess", [] { return with ({ rovenna + "data.bin", std::string (5000, 'a'), 8, 5001 }); }, wrongSize },
        { "storedOneByteMore", [] { return with ({ rovenna + "data.bin", std::string (5000, 'a'), 0, 4999 }); }, wrongSize },
        { "storedOneByteLess", [] { return with ({ rovenna + "data.bin", std::string (5000, 'a'), 0, 5001 }); }, wrongSize },
        { "bzip2Entry", [] { return with ({ rovenna + "data.bin", "BZh91AY&SY" + std::string (100, 'b'), 12, 4000 }); }, wrongSize },
        { "membersOutsideTheBundlesAreIgnored", [] { return TestPackage().withEntry ({ "README.txt", "x" }).withEntry ({ "VST3/Tessary Premium.vst3/x", "x" }).withEntry ({ "AU/Rovenna.component/x", "x" }).zip(); }, ok },
        { "bundleOfTheWrongCase", [] { return withPathsRenamed ("Rovenna.vst3", "rovenna.vst3"); }, missingFile },
        { "betaReleaseWithStableBundles", betaWithStableBundles, missingBundle, "1.5.0-beta.1" },
        { "bundleOfDirectoriesOnly", withRovennaFoldersOnly, missingBundle },
        { "macPackageWithAudioUnits", macPackageWithAudioUnits, "Unsupported plugin format.", "1.4.0", "macos-universal" },

        // The plug-in binary.
        { "binaryForX86", [] { return withBinary (nv::test::peBinary (0x80, 0x014c)); }, notX64 },
        { "binaryForArm64", [] { return withBinary (nv::test::peBinary (0x80, 0xaa64)); }, notX64 },
        { "binaryIsText", [] { return withBinary ("#!/bin/sh\necho not a plug-in\n"); }, headerMissing },
        { "binaryOfOneByte", [] { return withBinary ("M"); }, headerMissing },
        { "binaryPeOffset63", [] { return withBinary (nv::test::peBinary (63, 0x8664)); }, badPeOffset },
        { "binaryPeOffset64", [] { return withBinary (nv::test::peBinary (64, 0x8664)); }, ok },
        { "binaryPeOffset1048575", [] { return withBinary (nv::test::peBinary (nv::maxPeOffset, 0x8664, nv::maxPeOffset + 6)); }, ok },
        { "binaryPeOffset1048575PastTheEnd", [] { return withBinary (nv::test::peBinary (nv::maxPeOffset, 0x8664)); }, notX64 },
        { "binaryPeOffset1048576", [] { return withBinary (nv::test::peBinary (nv::maxPeOffset + 1, 0x8664, nv::maxPeOffset + 7)); }, badPeOffset },
        { "binaryPeOffsetNegative", [] { return withBinary (nv::test::peBinary (-128, 0x8664)); }, badPeOffset },
        { "binaryUnderAnotherName", [] { return withBinaryNamed ("Rovenna.dll"); }, headerMissing },
    };
    // clang-format on

    // Names that must never reach the disk, each stored inside the root folder.
    const std::string root = TestPackage().root();
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> unsafeNames {
        { "absolute", "/" + root + "/x" },
        { "driveRelative", "C:" + root + "/x" },
        { "backslash", root + "\\x" },
        { "alternateDataStream", root + "/" + rovenna + "moduleinfo.json:hidden" },
        { "parentReference", root + "/../x" },
        { "emptyComponent", root + "//x" },
        { "twoTrailingSlashes", root + "/docs//" },
        { "trailingDot", root + "/x." },
        { "trailingSpace", root + "/x " },
        { "deviceName", root + "/aux" },
        { "deviceNameMixedCase", root + "/cOn" },
        { "deviceNameWithExtension", root + "/NUL.txt" },
        { "numberedDevice", root + "/VST3/lpt9.dll" },
        { "comWithSuperscriptOne", root + "/COM\xc2\xb9" },
        { "controlCharacter", root + "/a\tb" },
        { "malformedUtf8", root + "/VST3/\xe2\x82" },
        { "overlongUtf8Slash", root + "/VST3/\xc0\xaf" },
        { "questionMark", root + "/what?" },
    };
    // clang-format on

    for (const auto& [name, stored] : unsafeNames)
        rows.push_back ({ "unsafe_" + name, [stored = stored] { return withStoredName (stored); }, unsafePath });

    return rows;
}

class Staging : public testing::TestWithParam<StagingCase>
{
};

/** Every file under the folder, by its path relative to it. */
/** The files below a folder, as archive paths: relative, with '/' between components. */
juce::StringArray filesUnder (const juce::File& folder)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getRelativePathFrom (folder).replaceCharacter (juce::File::getSeparatorChar(), '/'));

    paths.sort (false);
    return paths;
}

TEST_P (Staging, EndsWithTheExpectedMessage)
{
    const auto& row = GetParam();
    nv::test::ScratchFolder scratch;
    const auto package = row.package();
    const auto release = nv::test::releaseOf (package, row.edition, row.version, row.platform);

    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   { nv::verifyAndStagePackage (package, release, scratch / "stage", nv::BinaryCheck::windowsX64); }),
               juce::String (row.expected));

    // Whatever happened, nothing was written outside the staging folder.
    for (const auto& written : scratch.get().findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_EQ (written, scratch / "stage");

    if (juce::String (row.expected) == ok)
    {
        EXPECT_TRUE (filesUnder (scratch / "stage").contains ("signed-release.json"));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Corpus, Staging, testing::ValuesIn (corpus()),
                          [] (const auto& info) { return info.param.name; });

TEST (Staging, PackageFromTheReleaseToolStagesExactlyItsBundles)
{
    nv::test::ScratchFolder scratch;
    nv::test::writeTestBundles (scratch / "bundles", "Premium", "2.0.1");
    // clang-format on
    nv::test::writeText (scratch / "bundles/notes.txt", "not part of any bundle");
    nv::vendor::buildPackage ("Premium", "2.0.1", "windows-x64", scratch / "bundles", scratch / "package.zip");

    juce::MemoryBlock package;
    (scratch / "package.zip").loadFileAsData (package);
    const auto release = nv::test::releaseOf (package, "Premium", "2.0.1");
    nv::verifyAndStagePackage (package, release, scratch / "stage", nv::BinaryCheck::windowsX64);

    juce::StringArray expected { "signed-release.json" };

    for (const auto& bundle : { "Tessary Premium.vst3", "Rovenna.vst3" })
        for (const auto& file : filesUnder (scratch / ("bundles/" + juce::String (bundle))))
        {
            expected.add (juce::String ("VST3/") + bundle + "/" + file);
            EXPECT_EQ (nv::fileSha256Hex (scratch / ("stage/VST3/" + juce::String (bundle) + "/" + file)),
                       nv::fileSha256Hex (scratch / ("bundles/" + juce::String (bundle) + "/" + file)));
        }

    expected.sort (false);
    EXPECT_EQ (filesUnder (scratch / "stage"), expected);
    EXPECT_EQ ((scratch / "stage/signed-release.json").loadFileAsString(), release.signedMetadata);
}

TEST (Staging, MeasuresEachFileAndStagesNothingOnceCancelled)
{
    const nv::test::TestPackage parts ("Premium", "2.0.1");
    const auto package = parts.zip();
    const auto release = nv::test::releaseOf (package, "Premium", "2.0.1");
    nv::test::ScratchFolder scratch;

    std::vector<nv::StepMeasure> measures;
    nv::verifyAndStagePackage (package, release, scratch / "whole", nv::BinaryCheck::windowsX64,
                               [&] (const nv::Progress& report) { measures.push_back (report.measure.value()); });

    ASSERT_EQ (measures.size(), parts.files.size());

    for (size_t i = 0; i < measures.size(); ++i)
    {
        EXPECT_EQ (measures[i].step, nv::InstallStep::staging);
        EXPECT_EQ (measures[i].done, (juce::int64) i + 1);
        EXPECT_EQ (measures[i].total, (juce::int64) parts.files.size());
    }

    // Asked to stop before it begins, staging stages nothing. A request while it runs stops the
    // threads before their next file; which files were begun by then is the cores' race.
    nv::Cancellation cancellation;
    cancellation.request();
    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       nv::verifyAndStagePackage (package, release, scratch / "cancelled", nv::BinaryCheck::windowsX64,
                                                  {}, cancellation);
                   }),
               "Cancelled. Nothing was changed.");
    EXPECT_EQ (filesUnder (scratch / "cancelled").size(), 0);
}

#ifndef _WIN32
// The same package zipped again by each common ZIP tool, with its own layout: extra fields,
// directory entries, sizes after the data, stored or deflated. Every one must install.
TEST (Staging, PackagesZippedByTheCommonToolsStage)
{
    nv::test::ScratchFolder scratch;
    nv::test::writeTestBundles (scratch / "bundles", "Free", "1.4.0");
    nv::vendor::buildPackage ("Free", "1.4.0", "windows-x64", scratch / "bundles", scratch / "release-tool.zip");
    const auto tree = scratch / "tree";
    ASSERT_EQ (nv::test::runProcess ({ "/usr/bin/unzip", "-q", (scratch / "release-tool.zip").getFullPathName(), "-d",
                                       tree.getFullPathName() })
                   .exitCode,
               0);
    const auto root = tree.getChildFile ("Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE").getFileName();

    const std::pair<const char*, juce::StringArray> tools[] = {
        { "zip", { "/usr/bin/zip", "-q", "-r", "-X", "OUT", root } },
        { "zip to a pipe", { "/bin/sh", "-c", "zip -q -r - \"$0\" > OUT", root } },
        { "7-Zip", { "/usr/bin/7z", "a", "-tzip", "-bso0", "-bsp0", "OUT", root } },
        { "bsdtar", { "/usr/bin/bsdtar", "--format", "zip", "-cf", "OUT", root } },
        { "Python's zipfile", { "/usr/bin/python3", "-m", "zipfile", "-c", "OUT", root } },
    };

    for (const auto& [tool, command] : tools)
    {
        const auto out = scratch / (juce::String (tool).replaceCharacter (' ', '-') + ".zip");
        juce::StringArray arguments;

        for (const auto& argument : command)
            arguments.add (argument.replace ("OUT", out.getFullPathName()));

        const auto made = nv::test::runProcess (arguments, tree);
        ASSERT_EQ (made.exitCode, 0) << tool << ": " << made.err;

        juce::MemoryBlock package;
        ASSERT_TRUE (out.loadFileAsData (package));
        const auto stage = scratch / (juce::String ("stage-") + out.getFileNameWithoutExtension());
        EXPECT_EQ (nv::test::failureOf (
                       [&] {
                           nv::verifyAndStagePackage (package, nv::test::releaseOf (package), stage,
                                                      nv::BinaryCheck::windowsX64);
                       }),
                   "no failure")
            << tool;
        EXPECT_EQ (filesUnder (stage).size(), filesUnder (tree.getChildFile (root + "/VST3")).size() + 1) << tool;
    }
}
#endif

// Two folders whose names differ only in letter case are one folder on NTFS: the second is
// refused when it is created, never merged into the first, whatever the case folding table.
TEST (Staging, AFolderTheFileSystemTakesForAnotherIsRefused)
{
    nv::test::ScratchFolder scratch;
    const auto package = TestPackage().withEntry ({ "VST3/Rovenna.vst3/contents/extra.txt", "x" }).zip();
    const auto failure = nv::test::failureOf (
        [&]
        {
            nv::verifyAndStagePackage (package, nv::test::releaseOf (package), scratch / "stage",
                                       nv::BinaryCheck::windowsX64);
        });
#ifdef _WIN32
    EXPECT_TRUE (failure.startsWith ("Cannot create bundle directory.\r\n"
                                     + (scratch / "stage/VST3/Rovenna.vst3/contents").getFullPathName()))
        << failure;
#else
    EXPECT_EQ (failure, "no failure") << "a file system that tells letter case apart has two folders";
#endif
}

TEST (Staging, RefusesAnotherPackageAndAnExistingOrLinkedStagingFolder)
{
    nv::test::ScratchFolder scratch;
    const auto package = TestPackage().zip();
    auto release = nv::test::releaseOf (package);

    nv::test::writeText (scratch / "existing/keep.txt", "kept");
    EXPECT_EQ (nv::test::failureOf (
                   [&] {
                       nv::verifyAndStagePackage (package, release, scratch / "existing", nv::BinaryCheck::windowsX64);
                   }),
               "Staging directory already exists.");
    EXPECT_EQ ((scratch / "existing/keep.txt").loadFileAsString(), "kept");

    // Wine makes no symbolic links; on Windows WindowsPlatform.LinksJunctionsAndReparsePointsAreRefused
    // checks them.
#ifndef _WIN32
    ASSERT_EQ (symlink ((scratch / "existing").getFullPathName().toRawUTF8(),
                        (scratch / "link").getFullPathName().toRawUTF8()),
               0);
    EXPECT_EQ (nv::test::failureOf (
                   [&] {
                       nv::verifyAndStagePackage (package, release, scratch / "link/stage",
                                                  nv::BinaryCheck::windowsX64);
                   }),
               "A destination contains a symbolic link: " + (scratch / "link").getFullPathName());
    EXPECT_FALSE ((scratch / "existing/stage").exists());
#endif

    release.sha256 = nv::sha256Hex ("other", 5);
    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   { nv::verifyAndStagePackage (package, release, scratch / "stage", nv::BinaryCheck::windowsX64); }),
               hashMismatch);
    EXPECT_FALSE ((scratch / "stage").exists());
}

TEST (Staging, BinaryCheckCanBeLeftOut)
{
    nv::test::ScratchFolder scratch;
    TestPackage builder;
    const auto package = builder.withFile (builder.binaryPath (0), "not an executable").zip();
    nv::verifyAndStagePackage (package, nv::test::releaseOf (package), scratch / "stage", nv::BinaryCheck::none);
    EXPECT_EQ ((scratch / "stage").getChildFile (builder.binaryPath (0)).loadFileAsString(), "not an executable");
}

TEST (Staging, PathFailureNamesThePathItsLengthAndTheSystemError)
{
#ifdef _WIN32
    const juce::String path ("C:\\stage-0\\VST3\\Rovenna.vst3"), length ("28");
#else
    const juce::String path ("/tmp/stage-0/VST3/Rovenna.vst3"), length ("30");
#endif
    EXPECT_EQ (nv::pathFailureMessage ("Cannot create bundle directory.", juce::File (path),
                                       juce::Result::fail ("No space left on device")),
               "Cannot create bundle directory.\r\n" + path + "\r\nPath length: " + length
                   + "\r\nNo space left on device");
}

TEST (Staging, BundleMembershipIsByPathPrefixAndCase)
{
    const juce::StringArray bundles { "VST3/Rovenna.vst3" };
    EXPECT_TRUE (nv::isInsideAnyBundle (bundles, "VST3/Rovenna.vst3/Contents/x"));
    EXPECT_FALSE (nv::isInsideAnyBundle (bundles, "VST3/Rovenna.vst3"));
    EXPECT_FALSE (nv::isInsideAnyBundle (bundles, "VST3/Rovenna.vst3x/y"));
    EXPECT_FALSE (nv::isInsideAnyBundle (bundles, "VST3/rovenna.vst3/y"));
}
} // namespace
