#pragma once

#include "ProgressPrinter.h"
#include "RunLog.h"
#include "base/Failure.h"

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

    /** A failure's message, on a line of its own, and below it what to do about it where the
        message does not say. */
    void failure (const Failure& failure);

    /** Hands the reports on to this output: copies share it. */
    ProgressCallback callback();

    const RunLog& log() const { return runLog; }

private:
    RunLog runLog;
    ProgressPrinter printer;
};
} // namespace nv::cli
