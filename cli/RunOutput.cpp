#include "RunOutput.h"

#include "install/FailureAdvice.h"
#include "platform/Terminal.h"

namespace nv::cli
{
RunOutput::RunOutput (bool json)
    // A JSON document's reader sees no redrawn line, and the lines go where it does not look.
    : printer (json ? std::cerr : std::cout, ! json && platform::isStandardOutputATerminal())
{}

void RunOutput::operator() (const Progress& progress)
{
    printer (progress);
    runLog.add (progress);
}

void RunOutput::failure (const Failure& failure)
{
    const auto advice = whatToDoAbout (failure);
    const auto message = juce::String::fromUTF8 (failure.what()) + (advice.isEmpty() ? "" : "\n" + advice);
    printer.endLine();
    std::cerr << message << std::endl;
    runLog.add (message);
}

ProgressCallback RunOutput::callback()
{
    return [this] (const Progress& progress) { (*this) (progress); };
}
} // namespace nv::cli
