#pragma once

#include "base/Progress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace nv
{
/** What a found release takes and where it goes, on one line: "Download: 80.0 MB. Installs
    into " + the folder + "."; once an update has fetched only the files that changed,
    "Downloaded 1.2 MB of 80.0 MB: only the files that changed. Installs into " + the folder +
    "."; sizes below a megabyte in whole kilobytes, rounded up ("35 KB");
    without the download's part where the size is not known (0), and without the folder's
    where none is known. Where the line is wider than
    the width in the font, the folder loses its start to "...", so that its end, the folder's
    own name, stays. */
juce::String releaseSummaryLine (juce::int64 downloadBytes, const std::optional<ChangedFilesFetched>& fetched,
                                 const juce::String& folder, const juce::Font& font, int width);
} // namespace nv
