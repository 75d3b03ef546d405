#include "install/LogThinning.h"

namespace nv
{
namespace
{
constexpr juce::int64 unknownTotalSpacing = 8 * 1048576;
}

bool LogThinning::keeps (const Progress& progress)
{
    if (progress.line.isEmpty())
        return false;

    if (! progress.measure.has_value())
    {
        lastKept.reset();
        lastSeen.reset();
        return true;
    }

    const auto& measure = *progress.measure;
    const bool beginsRun = ! lastSeen.has_value() || lastSeen->step != measure.step || lastSeen->total != measure.total
                           || measure.done < lastSeen->done;
    lastSeen = measure;

    // Reaching the total is a stage of its own: the last line of a run is kept.
    if (! beginsRun && stageOf (measure) <= stageOf (*lastKept))
        return false;

    lastKept = measure;
    return true;
}

juce::int64 LogThinning::stageOf (const StepMeasure& measure)
{
    return measure.total > 0 ? measure.done * 10 / measure.total : measure.done / unknownTotalSpacing;
}
} // namespace nv
