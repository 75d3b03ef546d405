#include "install/RunOutcome.h"

namespace nv
{
juce::String outcomeLine (const Installed& installed)
{
    return "Installed " + installed.version + " / " + installed.edition
           + ". Reopen your DAW and rescan plugins if needed.";
}

juce::String wentBackLine (const Installed& installed)
{
    return "Went back to " + installed.version + " / " + installed.edition
           + ". Reopen your DAW and rescan plugins if needed.";
}

juce::String outcomeLine (const Removed& removed)
{
    if (removed.version.isEmpty())
        return "Removed " + removed.edition + ", whose receipt did not count.";

    return "Removed " + removed.edition + " " + removed.version + ".";
}
} // namespace nv
