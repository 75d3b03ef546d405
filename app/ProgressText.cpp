#include "ProgressText.h"

#include <cmath>

namespace nv
{
namespace
{
constexpr double mebibyte = 1048576.0, gibibyte = 1073741824.0;
/** The rate follows what the line does now, yet a stall of a moment does not make it jump. */
constexpr double rateWindowSeconds = 5.0, shortestSpanSeconds = 1.0;

juce::String sizeIn (juce::int64 bytes, double unit)
{
    return juce::String ((double) bytes / unit, 1);
}

juce::String timeLeft (double seconds)
{
    if (seconds < 60.0)
        return "less than a minute left";

    const auto minutes = (juce::int64) std::lround (seconds / 60.0);

    if (minutes < 60)
        return "about " + juce::String (minutes) + " min left";

    return "about " + juce::String (minutes / 60) + " h " + juce::String (minutes % 60) + " min left";
}

juce::String counted (const StepMeasure& measure, const char* units)
{
    return juce::String (measure.done) + " of " + juce::String (measure.total) + " " + units;
}
} // namespace

juce::String progressText (const StepMeasure& measure, std::optional<double> bytesPerSecond)
{
    if (measure.step == InstallStep::download && measure.total <= 0)
        return sizeIn (measure.done, mebibyte) + " MB";

    juce::String text;

    switch (measure.step)
    {
    case InstallStep::download:
    {
        const bool large = (double) measure.total >= gibibyte;
        const auto unit = large ? gibibyte : mebibyte;
        text = sizeIn (measure.done, unit) + " of " + sizeIn (measure.total, unit) + (large ? " GB" : " MB");
        break;
    }
    case InstallStep::staging:
        text = counted (measure, "files");
        break;
    case InstallStep::commit:
        text = counted (measure, "bundles");
        break;
    }

    if (measure.total <= 0)
        return text;

    const auto done = juce::jlimit ((juce::int64) 0, measure.total, measure.done);
    text << ", " << (int) (done * 100 / measure.total) << "%";

    if (measure.step == InstallStep::download && bytesPerSecond.has_value() && *bytesPerSecond > 0.0
        && done < measure.total)
        text << ", " << timeLeft ((double) (measure.total - done) / *bytesPerSecond);

    return text;
}

void DownloadRate::add (double seconds, const StepMeasure& measure)
{
    if (measure.step != InstallStep::download || (! samples.empty() && measure.done < samples.back().bytes))
        samples.clear();

    if (measure.step != InstallStep::download)
        return;

    samples.push_back ({ seconds, measure.done });

    while (samples.size() > 2 && seconds - samples[1].seconds >= rateWindowSeconds)
        samples.pop_front();
}

std::optional<double> DownloadRate::bytesPerSecond() const
{
    if (samples.size() < 2)
        return std::nullopt;

    const auto span = samples.back().seconds - samples.front().seconds;

    if (span < shortestSpanSeconds)
        return std::nullopt;

    return (double) (samples.back().bytes - samples.front().bytes) / span;
}
} // namespace nv
