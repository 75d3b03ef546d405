#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** What an install put in place: the edition at the version it installed. */
struct Installed
{
    juce::String edition;
    juce::String version;
};

/** What an uninstall removed: the edition at the version its receipt named. */
struct Removed
{
    juce::String edition;
    juce::String version;
};

/** "Installed " + version + " / " + edition + ". Reopen your DAW and rescan plugins if needed." */
juce::String outcomeLine (const Installed& installed);

/** "Went back to " + version + " / " + edition + ". Reopen your DAW and rescan plugins if
    needed.": what going back one release put in place. */
juce::String wentBackLine (const Installed& installed);

/** "Removed " + edition + " " + version + ".", or "Removed " + edition + ", whose receipt did not
    count." without a version. */
juce::String outcomeLine (const Removed& removed);
} // namespace nv
