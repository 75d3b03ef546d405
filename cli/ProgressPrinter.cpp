#include "ProgressPrinter.h"

namespace nv::cli
{
ProgressPrinter::ProgressPrinter (std::ostream& stream, bool isTerminal) : out (stream), terminal (isTerminal) {}

ProgressPrinter::~ProgressPrinter()
{
    endLine();
}

void ProgressPrinter::endLine()
{
    if (std::exchange (redrawing, false))
        out << std::endl;
}

void ProgressPrinter::operator() (const Progress& progress)
{
    // A report that only measures has no line to print; an empty status line is a line.
    if (progress.line.isEmpty() && progress.measure.has_value())
        return;

    if (terminal && progress.measure.has_value() && progress.measure->step == InstallStep::download)
    {
        out << "\r" << progress.line << std::flush;
        redrawing = true;
        return;
    }

    if (! terminal && progress.measure.has_value() && ! thinning.keeps (progress))
        return;

    if (std::exchange (redrawing, false))
        out << "\n";

    out << progress.line << std::endl;
}
} // namespace nv::cli
