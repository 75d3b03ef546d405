#pragma once

#include "base/Progress.h"
#include "install/LogThinning.h"

#include <iostream>

namespace nv::cli
{
/** Prints a run's lines to one stream. On a terminal the measured lines of a step redraw one line
    in place; otherwise they are thinned as the log thins them (LogThinning), so that a pipe or a
    file stays readable. */
class ProgressPrinter
{
public:
    ProgressPrinter (std::ostream& stream, bool isTerminal);

    /** A failure's message starts on a line of its own. */
    ~ProgressPrinter();

    void operator() (const Progress& progress);

    /** Ends a redrawn line, so that what follows on the terminal starts on a line of its own. */
    void endLine();

private:
    std::ostream& out;
    const bool terminal;
    bool redrawing = false;
    LogThinning thinning;

    JUCE_DECLARE_NON_COPYABLE (ProgressPrinter)
};
} // namespace nv::cli
