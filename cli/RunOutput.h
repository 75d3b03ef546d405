#pragma once

#include "ProgressPrinter.h"
#include "RunLog.h"

namespace nv::cli
{
/** Where a run's lines go: its status lines and progress to standard output (to standard error
    when standard output carries a JSON document), its failures to standard error, and all of it
    into the run's log. */
class RunOutput
{
public:
    explicit RunOutput (bool json);

    void operator() (const Progress& progress);

    /** A failure's message, on a line of its own. */
    void failure (const juce::String& message);

    /** Hands the reports on to this output: copies share it. */
    ProgressCallback callback();

    const RunLog& log() const { return runLog; }

private:
    RunLog runLog;
    ProgressPrinter printer;
};
} // namespace nv::cli
