#include "platform/HostEnvironment.h"

#include "base/Catalogue.h"
#include "base/Failure.h"

namespace nv
{
namespace
{
/** A name an audio host's executable goes by, lower-case, and the name people know the host by. */
struct AudioHost
{
    const char* executable;
    const char* known;
};

// The first 22 are the hosts every installer has refused beside; those after them keep clear of
// short common words that other programs' executables are named by (Element, LUNA, ACID,
// Forge), so that such a program never blocks an install. A name is matched in this order, so a
// longer one stands before the shorter one it begins with.
// clang-format off
const AudioHost audioHosts[] = {
    { "logic pro", "Logic Pro" },
    { "reaper", "REAPER" },
    { "ableton live", "Ableton Live" },
    { "live", "Ableton Live" },
    { "fl studio", "FL Studio" },
    { "fl64", "FL Studio" },
    { "pro tools", "Pro Tools" },
    { "protools", "Pro Tools" },
    { "cubase", "Cubase" },
    { "nuendo", "Nuendo" },
    { "studio one", "Studio One" },
    { "studioone", "Studio One" },
    { "bitwig studio", "Bitwig Studio" },
    { "bitwigstudio", "Bitwig Studio" },
    { "bitwigaudioengine", "Bitwig Studio" },
    { "garageband", "GarageBand" },
    { "mainstage", "MainStage" },
    { "reason", "Reason" },
    { "cakewalk", "Cakewalk" },
    { "waveform", "Waveform" },
    { "audition", "Adobe Audition" },
    { "mixcraft", "Mixcraft" },
    { "adobe audition", "Adobe Audition" },
    { "ardour", "Ardour" },
    { "mixbus32c", "Mixbus32C" },
    { "mixbus", "Harrison Mixbus" },
    { "harrison mixbus", "Harrison Mixbus" },
    { "renoise", "Renoise" },
    { "audacity", "Audacity" },
    { "wavelab", "WaveLab" },
    { "wavelabpro", "WaveLab" },
    { "wavelabelements", "WaveLab" },
    { "dorico", "Dorico" },
    { "gig performer", "Gig Performer" },
    { "gigperformer", "Gig Performer" },
    { "cantabile", "Cantabile" },
    { "vienna ensemble pro", "Vienna Ensemble Pro" },
    { "vienna ensemble", "Vienna Ensemble" },
    { "samplitude", "Samplitude" },
    { "samplitudeprox", "Samplitude" },
    { "sequoia", "Sequoia" },
    { "sonar", "SONAR" },
    { "tracktion", "Tracktion" },
    { "digital performer", "Digital Performer" },
    { "acid pro", "ACID Pro" },
    { "acidpro", "ACID Pro" },
    { "sound forge", "Sound Forge" },
    { "soundforge", "Sound Forge" },
    { "soundforgepro", "Sound Forge" },
    { "maschine", "Maschine" },
    { "komplete kontrol", "Komplete Kontrol" },
    { "carla", "Carla" },
    { "podium", "Podium" },
    { "mulab", "MuLab" },
    { "n-track", "n-Track Studio" },
    { "ntrack", "n-Track Studio" },
    { "zrythm", "Zrythm" },
    { "lmms", "LMMS" },
    { "qtractor", "Qtractor" },
    { "musescore", "MuseScore" },
    { "sibelius", "Sibelius" },
    { "vst live", "VST Live" },
};
// clang-format on

bool matchesHostName (const juce::String& name, const juce::String& host)
{
    if (! name.startsWith (host))
        return false;

    if (name.length() == host.length())
        return true;

    const auto next = name[host.length()];
    return next == ' ' || next == '-' || juce::CharacterFunctions::isDigit (next);
}

/** The host whose executable the process base name is, or nullptr. */
const AudioHost* audioHostNamed (juce::String name)
{
    name = name.toLowerCase();

    for (const auto& host : audioHosts)
        if (matchesHostName (name, host.executable))
            return &host;

    return nullptr;
}
} // namespace

juce::String currentPlatformId()
{
    return windowsPlatform.id;
}

bool isAudioHostName (juce::String name)
{
    return audioHostNamed (std::move (name)) != nullptr;
}

std::vector<juce::String> runningAudioApps (const Installation& installation)
{
    juce::StringArray apps;

    for (const auto& executable : installation.runningProcesses())
    {
        const auto dot = executable.lastIndexOfChar ('.');

        if (const auto* host = audioHostNamed (dot < 0 ? executable : executable.substring (0, dot)))
            apps.addIfNotAlreadyThere (host->known);
    }

    return { apps.begin(), apps.end() };
}

juce::String findRunningAudioApps (const Installation& installation)
{
    juce::StringArray apps;

    for (const auto& app : runningAudioApps (installation))
        apps.add (app);

    return apps.joinIntoString (", ");
}

void refuseWhileAudioAppsRun (const Installation& installation)
{
    const auto apps = findRunningAudioApps (installation);
    requireThat (apps.isEmpty(), "Save your session and quit these audio apps first: " + apps, Failure::Kind::later,
                 Failure::Reason::audioAppsRunning);
}
} // namespace nv
