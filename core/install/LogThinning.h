#pragma once

#include "base/Progress.h"

#include <optional>

namespace nv
{
/** Which reports of a run go into its log, in the order the run makes them: every status line,
    but of a run of measured lines of one step (a download's "Downloading / x MB", the commit's
    "Installing / bundle") only the first, the first in each further tenth of the step's total
    (in each further 8 MB of a download whose total is not known), and the last, which reaches
    the total. A report without a line is never kept. A measure that goes back, or another step,
    begins a new run. So a download of a thousand lines is logged in about a dozen, while the
    status line may still show each. */
class LogThinning
{
public:
    bool keeps (const Progress& progress);

private:
    /** The share of its step that a measure has reached: tenths, or blocks of 8 MB. */
    static juce::int64 stageOf (const StepMeasure& measure);

    std::optional<StepMeasure> lastKept, lastSeen;
};
} // namespace nv
