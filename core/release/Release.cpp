#include "release/Release.h"

#include "release/Version.h"

#include <algorithm>

namespace nv
{
namespace
{
const juce::String macPlatform = "macos-universal";

juce::String betaSuffix (const juce::String& version)
{
    return isBetaVersion (version) ? " Beta" : "";
}
} // namespace

bool isKnownEdition (const juce::String& edition)
{
    return std::any_of (editionNames.begin(), editionNames.end(), [&] (const char* name) { return edition == name; });
}

juce::String otherEdition (const juce::String& edition)
{
    return edition == editionNames[0] ? editionNames[1] : editionNames[0];
}

juce::String productId (const juce::String& edition)
{
    return "tessary-" + edition.toLowerCase();
}

juce::String platformArchiveLabel (const juce::String& platform)
{
    return platform == macPlatform ? "macOS-Universal" : "Windows-x64";
}

juce::String platformDownloadValue (const juce::String& platform)
{
    return platform == macPlatform ? "mac" : "windows";
}

juce::String packageFileName (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    return "Norvane-Tessary-" + edition + "-" + version + "-" + platformArchiveLabel (platform)
           + (isBetaVersion (version) ? "-BETA.zip" : "-STABLE.zip");
}

juce::String packageFileName (const Release& release)
{
    return packageFileName (release.edition, release.version, release.platform);
}

juce::String packageBaseName (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    return packageFileName (edition, version, platform).dropLastCharacters (4);
}

juce::String packageBaseName (const Release& release)
{
    return packageBaseName (release.edition, release.version, release.platform);
}

juce::String productDisplayName (const juce::String& edition, const juce::String& version)
{
    return "Tessary " + edition + betaSuffix (version);
}

juce::String productDisplayName (const Release& release)
{
    return productDisplayName (release.edition, release.version);
}

juce::String sharedPluginDisplayName (const juce::String& version)
{
    return "Rovenna" + betaSuffix (version);
}

juce::String sharedPluginDisplayName (const Release& release)
{
    return sharedPluginDisplayName (release.version);
}

juce::String bundleExtension (const juce::String& format)
{
    return format == "AU" ? ".component" : ".vst3";
}

bool isKnownBundleName (const juce::String& name, const juce::String& format)
{
    const auto extension = bundleExtension (format);

    for (const char* plugin :
         { "Tessary Free Beta", "Tessary Premium Beta", "Rovenna Beta", "Tessary Free", "Tessary Premium", "Rovenna" })
        if (name == juce::String (plugin) + extension)
            return true;

    return false;
}
} // namespace nv
