/*
 * Recognises audio hosts by process name and refuses to go on while one runs. Each executable name
 * loses its extension and is compared, lower-cased, with a fixed table; the matches are joined
 * into one text, whose emptiness is the go-ahead. No result is kept here between calls.
 */
#include "platform/HostEnvironment.h"

#include "base/Catalogue.h"
#include "base/Failure.h"

namespace nv
{
namespace
{
// Entries must be lower case: the name is lowered before a case-sensitive comparison.
const char* const audioHostNames[] = { "logic pro",  "reaper",    "ableton live",  "live",         "fl studio",
                                       "fl64",       "pro tools", "protools",      "cubase",       "nuendo",
                                       "studio one", "studioone", "bitwig studio", "bitwigstudio", "bitwigaudioengine",
                                       "garageband", "mainstage", "reason",        "cakewalk",     "waveform",
                                       "audition",   "mixcraft" };

bool matchesHostName (const juce::String& name, const juce::String& host)
{
    if (! name.startsWith (host))
        return false;

    if (name.length() == host.length())
        return true;

    // The name is longer than the host here, so this index is inside it: "cubase13" gives '1' and
    // matches.
    const auto next = name[host.length()];
    return next == ' ' || next == '-' || juce::CharacterFunctions::isDigit (next);
}
} // namespace

juce::String currentPlatformId()
{
    return windowsPlatform.id;
}

bool isAudioHostName (juce::String name)
{
    name = name.toLowerCase();

    for (const auto* host : audioHostNames)
        if (matchesHostName (name, host))
            return true;

    return false;
}

juce::String findRunningAudioApps (const Installation& installation)
{
    juce::StringArray apps;

    for (const auto& executable : installation.runningProcesses())
    {
        const auto dot = executable.lastIndexOfChar ('.');
        // Only the last extension goes: "reaper 7.1.exe" becomes "reaper 7.1"; without a dot the
        // name stays whole.
        const auto baseName = dot < 0 ? executable : executable.substring (0, dot);

        if (isAudioHostName (baseName))
            apps.addIfNotAlreadyThere (baseName);
    }

    return apps.joinIntoString (", ");
}

void refuseWhileAudioAppsRun (const Installation& installation)
{
    const auto apps = findRunningAudioApps (installation);
    // A host started after this check goes unnoticed.
    requireThat (apps.isEmpty(), "Save your session and quit these audio apps first: " + apps, Failure::Kind::later);
}
} // namespace nv
