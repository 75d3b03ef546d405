#pragma once

#include "base/Progress.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <optional>

/** What the progress bar says of a measure: how much of how much, the share done, and for a
    download with a known rate, the time left. */
namespace nv
{
/** "12.3 of 80.0 MB, 15%, about 2 min left" for a download (GB from 1 GiB on, the done part in
    the total's unit), "12.3 MB" where its length is unknown; "3 of 10 files, 30%" while staging;
    "1 of 2 bundles, 50%" while committing. The share is rounded down, so 100% means done. The
    time left comes only for a download with a known length and a rate above zero (bytes per
    second): "less than a minute left", "about N min left", "about H h M min left". */
juce::String progressText (const StepMeasure& measure, std::optional<double> bytesPerSecond);

/** The rate of a download over its last few seconds, from the bytes held at the moments given
    (in seconds, any origin). No rate until the samples span a second; a measure of fewer bytes
    than the last one, or of another step, starts afresh. */
class DownloadRate
{
public:
    void add (double seconds, const StepMeasure& measure);
    std::optional<double> bytesPerSecond() const;

private:
    struct Sample
    {
        double seconds;
        juce::int64 bytes;
    };

    std::deque<Sample> samples;
};
} // namespace nv
