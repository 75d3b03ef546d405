// The archive directory's bounds, read straight from archives whose records lie.

#include "fixtures/FailureOf.h"
#include "fixtures/ZipWriter.h"
#include "package/ArchiveDirectory.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::ZipEntry;

/** An archive opened as the installer opens a package: in memory, read in place. */
struct OpenedArchive
{
    explicit OpenedArchive (const std::vector<ZipEntry>& entries) : bytes (nv::test::writeZip (entries)) {}

    // Members are built in this order and destroyed in reverse. The stream reads these bytes
    // without a copy and the zip reads the stream by reference, so bytes must stay first.
    juce::MemoryBlock bytes;
    juce::MemoryInputStream stream { bytes, false };
    juce::ZipFile zip { stream };
};

TEST (ArchiveDirectory, AcceptsTheRootItselfAndOneEntryOfTheWholeLimit)
{
    // The numbers expected below are positions in the archive, not in the sorted map: R/b is
    // written second and gets 1, R/a third and gets 2.
    OpenedArchive archive ({ nv::test::directoryEntry ("R"), { "R/b", "", 0, nv::maxExpandedBytes }, { "R/a", "" } });
    const auto directory = nv::readArchiveDirectory (archive.zip, "R");

    EXPECT_EQ (directory, (nv::ArchiveDirectory { { "R", 0 }, { "R/a", 2 }, { "R/b", 1 } }));

    OpenedArchive fileAsRoot ({ ZipEntry { "R", "x" } });
    EXPECT_EQ (nv::readArchiveDirectory (fileAsRoot.zip, "R").size(), 1u);

    // Each entry alone is within the limit, but the sum is not: with 240 MiB, 251658240 bytes,
    // each declares 125829121 and together they are two bytes over.
    OpenedArchive twoHalves (
        { { "R/a", "", 0, nv::maxExpandedBytes / 2 + 1 }, { "R/b", "", 0, nv::maxExpandedBytes / 2 + 1 } });
    EXPECT_EQ (nv::test::failureOf ([&] { nv::readArchiveDirectory (twoHalves.zip, "R"); }),
               "Archive expands beyond the limit.");
}

TEST (ArchiveDirectory, TheFirstFailingEntryAndRuleDecide)
{
    // The second entry breaks the root and the case rules, the third the type rule: the case rule
    // of the second entry comes first.
    OpenedArchive archive ({ { "R/A", "x" }, { "R/a", "x" }, { "R/f", "", 0, std::nullopt, 010644u << 16 } });
    // R/A and R/a differ only in case, so the walk ends at the second entry and never reports the
    // type of the third.
    EXPECT_EQ (nv::test::failureOf ([&] { nv::readArchiveDirectory (archive.zip, "R"); }), "Duplicate archive path.");
}

struct TextCase
{
    const char* name;
    ZipEntry entry;
    const char* expected;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream& operator<< (std::ostream& out, const TextCase& row)
{
    return out << row.name;
}

class ArchiveText : public testing::TestWithParam<TextCase>
{
};

TEST_P (ArchiveText, IsReadWholeWithinItsBound)
{
    // The bound outranks the declared size. 10001 bytes declared as 100 are reported as too large,
    // while 101 bytes declared as 100 stay under 10000 and are reported as truncated.
    const auto& row = GetParam();
    OpenedArchive archive ({ row.entry });
    juce::String outcome;

    try
    {
        // Index 0 is the row's single entry. Comparing as std::string compares bytes, so a byte
        // order mark, a lone carriage return or half a character must come back as stored.
        outcome = nv::readArchiveText (archive.zip, 0, 10000).toStdString() == row.entry.data ? "read" : "changed";
    }
    catch (const nv::Failure& failure)
    {
        outcome = failure.what();
    }

    EXPECT_EQ (outcome, juce::String (row.expected));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, ArchiveText,
    testing::Values (
        TextCase { "exactlyTheBound", { "R/m", std::string (10000, 'a') }, "read" },
        TextCase { "declaredOverTheBound", { "R/m", "a", 8, 10001 }, "Archive metadata too large." },
        TextCase { "runsOverTheBound", { "R/m", std::string (10001, 'a'), 8, 100 }, "Archive metadata too large." },
        TextCase { "longerThanDeclared", { "R/m", std::string (101, 'a'), 8, 100 }, "Truncated archive metadata." },
        TextCase { "shorterThanDeclared", { "R/m", std::string (99, 'a'), 0, 100 }, "Truncated archive metadata." },
        TextCase { "endsInsideACharacter", { "R/m", "ab\xe2\x82", 0 }, "read" },
        TextCase { "keepsAByteOrderMarkAndLineEnds", { "R/m", "\xef\xbb\xbf" "a\r\nb\rc\n" }, "read" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on
} // namespace
