#pragma once

#include "base/Installation.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** One entry of a run's log: the time stamp (ISO 8601, with milliseconds and the zone), two
    blanks, the line, a line feed. A line of several lines stays one entry; only its first line
    carries the time stamp. */
juce::String logEntry (const juce::String& line);

/** The diagnostics file's text, with line feeds (the writer turns them into CR LF): line 1
    "Norvane Installer " + version, line 2 the operating system's name and build, then what
    support asks first, a line each: every plug-in folder (format + " plug-in folder: " + path),
    "Service: " + the service's origin, the release keys (releaseKeysLine), each edition's
    receipt (edition + ": " + editionStatusLine, then receiptLine where there is one), an
    interrupted installation where one waits, and every bundle in place with the release it came
    from (bundleOriginLines); then an empty line and the log. Reads only, and never throws: a part
    that cannot be read says why on its line. */
juce::String diagnosticsText (const Installation& installation, const juce::String& log);

/** The same for a run that found no installation to describe: lines 1 and 2, then
    "Installation: " + why, an empty line and the log. */
juce::String diagnosticsTextWithout (const juce::String& why, const juce::String& log);
} // namespace nv
