#include "ReleaseSummary.h"

#include <gtest/gtest.h>

namespace
{
TEST (ReleaseSummary, SaysTheSizeAndKeepsTheFoldersEndWhereTheLineIsNarrow)
{
    const juce::Font font (15.0f);
    const juce::String folder ("C:\\Program Files\\Common Files\\VST3");

    struct Row
    {
        juce::int64 bytes;
        std::optional<nv::ChangedFilesFetched> fetched;
        juce::String folder;
        const char* expected;
    };

    // clang-format off
    const Row rows[] = {
        { 83886080, {}, folder, "Download: 80.0 MB. Installs into C:\\Program Files\\Common Files\\VST3." },
        { 35000, {}, folder, "Download: 35 KB. Installs into C:\\Program Files\\Common Files\\VST3." },
        { 1, {}, folder, "Download: 1 KB. Installs into C:\\Program Files\\Common Files\\VST3." },
        { 0, {}, folder, "Installs into C:\\Program Files\\Common Files\\VST3." },
        { 83886080, nv::ChangedFilesFetched { 1258291, 83886080 }, folder,
          "Downloaded 1.2 MB of 80.0 MB: only the files that changed. Installs into C:\\Program Files\\Common Files\\VST3." },
        { 83886080, {}, {}, "Download: 80.0 MB." },
    };
    // clang-format on

    for (const auto& row : rows)
        EXPECT_EQ (nv::releaseSummaryLine (row.bytes, row.fetched, row.folder, font, 10000), row.expected);

    const auto narrow = nv::releaseSummaryLine (83886080, {}, folder, font, 300);
    EXPECT_LE (font.getStringWidthFloat (narrow), 300.0f) << narrow;
    EXPECT_TRUE (narrow.startsWith ("Download: 80.0 MB. Installs into ...")) << narrow;
    EXPECT_TRUE (narrow.endsWith ("\\VST3.")) << "the folder's own name stays: " << narrow;
    EXPECT_TRUE (folder.endsWith (narrow.fromFirstOccurrenceOf ("...", false, false).dropLastCharacters (1)));
}
} // namespace
