#include "install/LogThinning.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 megabyte = 1048576;

nv::Progress downloaded (juce::int64 bytes, juce::int64 total)
{
    return { { nv::InstallStep::download, bytes, total }, "Downloading / " + nv::megabytes (bytes) + " MB" };
}

/** The lines of the reports that the thinning keeps, in order. */
juce::String keptOf (const std::vector<nv::Progress>& reports)
{
    nv::LogThinning thinning;
    juce::StringArray kept;

    for (const auto& report : reports)
        if (thinning.keeps (report))
            kept.add (report.line);

    return kept.joinIntoString ("\n");
}

// A download of 1,300 measured lines tells its story in a dozen: its start, each tenth, its end;
// every status line around it stays, and a second download begins again.
TEST (LogThinning, KeepsTheFirstEachTenthAndTheLastOfAMeasuredRunAndEveryStatusLine)
{
    const juce::int64 total = 130 * megabyte;
    std::vector<nv::Progress> reports { "Checking the signed release feed..." };

    for (juce::int64 line = 1; line <= 1300; ++line)
        reports.push_back (downloaded (total * line / 1300, total));

    reports.push_back ("Verifying signed package and plugin files...");
    reports.push_back (nv::StepMeasure { nv::InstallStep::staging, 1, 2 });
    reports.push_back ({ { nv::InstallStep::commit, 1, 2 }, "Installing / Tessary Free.vst3" });
    reports.push_back ({ { nv::InstallStep::commit, 2, 2 }, "Installing / Rovenna.vst3" });
    reports.push_back (downloaded (megabyte, 2 * megabyte));
    reports.push_back (downloaded (2 * megabyte, 2 * megabyte));
    reports.push_back (downloaded (2 * megabyte, 2 * megabyte));

    ASSERT_EQ (reports.size(), 1308u);
    EXPECT_EQ (keptOf (reports),
               juce::StringArray ({ "Checking the signed release feed...", "Downloading / 0.1 MB",
                                    "Downloading / 13.0 MB", "Downloading / 26.0 MB", "Downloading / 39.0 MB",
                                    "Downloading / 52.0 MB", "Downloading / 65.0 MB", "Downloading / 78.0 MB",
                                    "Downloading / 91.0 MB", "Downloading / 104.0 MB", "Downloading / 117.0 MB",
                                    "Downloading / 130.0 MB", "Verifying signed package and plugin files...",
                                    "Installing / Tessary Free.vst3", "Installing / Rovenna.vst3",
                                    "Downloading / 1.0 MB", "Downloading / 2.0 MB" })
                   .joinIntoString ("\n"));
}

// A download whose length the service did not announce, or one continued from where a cut one
// stopped, is measured in blocks of 8 MB from its first line.
TEST (LogThinning, KeepsALineEveryEightMegabytesOfADownloadOfUnknownLengthAndBeginsAgainWhenItGoesBack)
{
    std::vector<nv::Progress> reports;

    for (juce::int64 line = 1; line <= 200; ++line)
        reports.push_back (downloaded (20 * megabyte * line / 200, 0));

    reports.push_back (downloaded (3 * megabyte, 0));

    EXPECT_EQ (keptOf (reports), juce::StringArray ({ "Downloading / 0.1 MB", "Downloading / 8.0 MB",
                                                      "Downloading / 16.0 MB", "Downloading / 3.0 MB" })
                                     .joinIntoString ("\n"));
}
} // namespace
