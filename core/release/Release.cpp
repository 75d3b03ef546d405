#include "release/Release.h"

#include "release/Version.h"

#include <algorithm>

namespace nv
{
namespace
{
juce::String betaSuffix (const juce::String& version)
{
    return isBetaVersion (version) ? " Beta" : "";
}

/** The names of the platform that the two choices of the package's name and download value
    use: the Mac's for its identifier, Windows' for any other text. */
const PlatformNames& namesOf (const juce::String& platform)
{
    return platform == macPlatform.id ? macPlatform : windowsPlatform;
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
    return juce::String (mainPluginName).toLowerCase() + "-" + edition.toLowerCase();
}

juce::String platformArchiveLabel (const juce::String& platform)
{
    return namesOf (platform).archiveLabel;
}

juce::String platformDownloadValue (const juce::String& platform)
{
    return namesOf (platform).downloadValue;
}

juce::String packageFileName (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    return juce::String (vendorName) + "-" + mainPluginName + "-" + edition + "-" + version + "-"
           + platformArchiveLabel (platform) + (isBetaVersion (version) ? "-BETA.zip" : "-STABLE.zip");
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

juce::String productName (const juce::String& edition)
{
    return juce::String (mainPluginName) + " " + edition;
}

juce::String productDisplayName (const juce::String& edition, const juce::String& version)
{
    return productName (edition) + betaSuffix (version);
}

juce::String productDisplayName (const Release& release)
{
    return productDisplayName (release.edition, release.version);
}

juce::String sharedPluginDisplayName (const juce::String& version)
{
    return sharedPluginName + betaSuffix (version);
}

juce::String sharedPluginDisplayName (const Release& release)
{
    return sharedPluginDisplayName (release.version);
}

juce::String bundleExtension (const juce::String& format)
{
    return format == audioUnitFormat.name ? audioUnitFormat.bundleExtension : vst3Format.bundleExtension;
}

juce::StringArray bundleNamesOf (const juce::String& format)
{
    juce::StringArray plugins;

    for (const char* edition : editionNames)
        plugins.add (productName (edition));

    plugins.add (sharedPluginName);
    juce::StringArray names;

    for (const auto& plugin : plugins)
        for (const auto& name : { plugin, betaName (plugin) })
            names.add (name + bundleExtension (format));

    return names;
}

bool isKnownBundleName (const juce::String& name, const juce::String& format)
{
    return bundleNamesOf (format).contains (name);
}
} // namespace nv
