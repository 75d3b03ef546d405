#include "ProgressText.h"

#include <gtest/gtest.h>

namespace
{
using nv::InstallStep;
using nv::StepMeasure;

constexpr juce::int64 MB = 1048576;

TEST (ProgressText, SaysHowMuchOfHowMuchTheShareAndTheTimeLeft)
{
    struct Row
    {
        StepMeasure measure;
        std::optional<double> rate;
        const char* expected;
    };

    // clang-format off
    const Row rows[] = {
        { { InstallStep::download, 0, 80 * MB }, std::nullopt, "0.0 of 80.0 MB, 0%" },
        { { InstallStep::download, 12 * MB, 80 * MB }, std::nullopt, "12.0 of 80.0 MB, 15%" },
        { { InstallStep::download, 12 * MB, 80 * MB }, 0.0, "12.0 of 80.0 MB, 15%" },
        { { InstallStep::download, 20 * MB, 80 * MB }, 0.5 * MB, "20.0 of 80.0 MB, 25%, about 2 min left" },
        { { InstallStep::download, 20 * MB, 80 * MB }, 2.0 * MB, "20.0 of 80.0 MB, 25%, less than a minute left" },
        { { InstallStep::download, 0, 3000 * MB }, 0.25 * MB, "0.0 of 2.9 GB, 0%, about 3 h 20 min left" },
        { { InstallStep::download, 2999 * MB, 3000 * MB }, 1.0 * MB, "2.9 of 2.9 GB, 99%, less than a minute left" },
        { { InstallStep::download, 80 * MB, 80 * MB }, 1.0 * MB, "80.0 of 80.0 MB, 100%" },
        { { InstallStep::download, 90 * MB, 80 * MB }, 1.0 * MB, "90.0 of 80.0 MB, 100%" },
        { { InstallStep::download, 5 * MB + MB / 2, 0 }, 1.0 * MB, "5.5 MB" },
        { { InstallStep::staging, 3, 10 }, 1.0 * MB, "3 of 10 files, 30%" },
        { { InstallStep::staging, 0, 0 }, std::nullopt, "0 of 0 files" },
        { { InstallStep::commit, 1, 2 }, std::nullopt, "1 of 2 bundles, 50%" },
    };
    // clang-format on

    for (const auto& row : rows)
        EXPECT_EQ (nv::progressText (row.measure, row.rate), row.expected)
            << row.measure.done << " of " << row.measure.total;
}

TEST (ProgressText, TheRateIsThatOfTheLastSecondsAndStartsAfreshWithAnotherDownload)
{
    nv::DownloadRate rate;
    EXPECT_FALSE (rate.bytesPerSecond().has_value());

    rate.add (10.0, { InstallStep::download, 0, 100 * MB });
    rate.add (10.5, { InstallStep::download, MB, 100 * MB });
    EXPECT_FALSE (rate.bytesPerSecond().has_value()) << "half a second is no rate yet";

    rate.add (11.0, { InstallStep::download, 2 * MB, 100 * MB });
    EXPECT_EQ (rate.bytesPerSecond(), 2.0 * MB);

    // A fast start is forgotten once the line slows for long enough.
    for (int second = 12; second <= 30; ++second)
        rate.add (second, { InstallStep::download, 2 * MB + (second - 11) * (MB / 4), 100 * MB });

    EXPECT_EQ (rate.bytesPerSecond(), 0.25 * MB);

    rate.add (31.0, { InstallStep::download, 0, 5 * MB });
    EXPECT_FALSE (rate.bytesPerSecond().has_value()) << "a new download has no rate of the last one";

    rate.add (32.0, { InstallStep::download, MB, 5 * MB });
    EXPECT_EQ (rate.bytesPerSecond(), 1.0 * MB);

    rate.add (33.0, { InstallStep::staging, 1, 10 });
    EXPECT_FALSE (rate.bytesPerSecond().has_value()) << "staging has no download rate";
}
} // namespace
