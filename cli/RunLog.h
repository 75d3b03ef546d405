#pragma once

#include "base/Installation.h"
#include "base/Progress.h"
#include "install/LogThinning.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv::cli
{
/** The log of one run, as the window keeps it: an entry for each status line and failure, the
    measured lines thinned as LogThinning says; written as the diagnostics file. */
class RunLog
{
public:
    void add (const Progress& progress);

    /** Replaces the file whole with the diagnostics text of the installation, or of why there is
        none, and the log: through a temporary file beside it, never through a link. Returns empty
        text, or why it could not. */
    juce::String writeTo (const juce::File& file, const std::optional<Installation>& installation,
                          const juce::String& whyNoInstallation) const;

private:
    juce::String text;
    LogThinning thinning;
};
} // namespace nv::cli
