#include "release/ReleaseStatus.h"

namespace nv
{
juce::String foundReleaseLine (const Release& release)
{
    return "Available: " + release.version + " / " + release.edition;
}

juce::String availableReleaseLine (const Release& release, const juce::String& installedVersion)
{
    const auto ending = installedVersion.isNotEmpty() ? ". Installed by this installer: " + installedVersion + "."
                                                      : juce::String (". Ready to install.");
    return foundReleaseLine (release) + ending;
}

juce::String installedEditionLine (const juce::String& installedVersion)
{
    return installedVersion.isNotEmpty() ? "Installed: " + installedVersion
                                         : juce::String ("Not yet managed by this installer");
}
} // namespace nv
