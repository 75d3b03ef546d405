#include "base/Catalogue.h"

#include "base/CaseFolding.h"

#include <algorithm>

namespace nv
{
namespace
{
template <typename Matches>
const PlatformNames* findPlatform (Matches matches)
{
    const auto found = std::find_if (platforms.begin(), platforms.end(), matches);
    return found != platforms.end() ? &*found : nullptr;
}

/** The names of the platform that a package's name and download value use: Windows' for any
    text that identifies no platform. */
const PlatformNames& namesOf (const juce::String& platform)
{
    const auto* named = platformWithId (platform);
    return named != nullptr ? *named : windowsPlatform;
}

juce::String betaSuffix (const juce::String& version)
{
    return isBetaVersion (version) ? " Beta" : "";
}
} // namespace

bool isKnownEdition (const juce::String& edition)
{
    return std::any_of (editionNames.begin(), editionNames.end(), [&] (const char* name) { return edition == name; });
}

std::optional<juce::String> editionNamed (const juce::String& anyCase)
{
    const auto folded = foldCase (anyCase);

    for (const char* edition : editionNames)
        if (foldCase (edition) == folded)
            return juce::String (edition);

    return std::nullopt;
}

juce::String otherEdition (const juce::String& edition)
{
    return edition == editionNames[0] ? editionNames[1] : editionNames[0];
}

juce::String productId (const juce::String& edition)
{
    return juce::String (mainPluginName).toLowerCase() + "-" + edition.toLowerCase();
}

juce::String productName (const juce::String& edition)
{
    return juce::String (mainPluginName) + " " + edition;
}

DownloadRoute downloadRouteOf (const juce::String& edition)
{
    return edition == openDownloadEdition ? DownloadRoute::open : DownloadRoute::ofSignedVersion;
}

const PlatformNames* platformWithId (const juce::String& id)
{
    return findPlatform ([&] (const PlatformNames& platform) { return id == platform.id; });
}

const PlatformNames* platformWithArchiveLabel (const juce::String& label)
{
    return findPlatform ([&] (const PlatformNames& platform) { return label == platform.archiveLabel; });
}

const PlatformNames* platformWithDownloadValue (const juce::String& value)
{
    return findPlatform ([&] (const PlatformNames& platform) { return value == platform.downloadValue; });
}

juce::String platformArchiveLabel (const juce::String& platform)
{
    return namesOf (platform).archiveLabel;
}

juce::String platformDownloadValue (const juce::String& platform)
{
    return namesOf (platform).downloadValue;
}

juce::String bundleExtension (const juce::String& format)
{
    return format == audioUnitFormat.name ? audioUnitFormat.bundleExtension : vst3Format.bundleExtension;
}

bool isBetaVersion (const juce::String& version)
{
    return version.contains ("-beta.");
}

juce::String betaName (const juce::String& name)
{
    return name + " Beta";
}

juce::String productDisplayName (const juce::String& edition, const juce::String& version)
{
    return productName (edition) + betaSuffix (version);
}

juce::String sharedPluginDisplayName (const juce::String& version)
{
    return sharedPluginName + betaSuffix (version);
}

juce::String packageFileName (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    return juce::String (vendorName) + "-" + mainPluginName + "-" + edition + "-" + version + "-"
           + platformArchiveLabel (platform) + (isBetaVersion (version) ? "-BETA.zip" : "-STABLE.zip");
}

juce::String packageBaseName (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    return packageFileName (edition, version, platform).dropLastCharacters (4);
}

juce::StringArray expectedBundlePaths (const juce::String& edition, const juce::String& version,
                                       const juce::String& platform)
{
    const auto product = productDisplayName (edition, version);
    const auto shared = sharedPluginDisplayName (version);
    const auto bundlesIn = [&] (const PluginFormat& format)
    {
        const auto folder = juce::String (format.name) + "/";
        return juce::StringArray { folder + product + format.bundleExtension,
                                   folder + shared + format.bundleExtension };
    };

    auto paths = bundlesIn (vst3Format);

    if (platform == macPlatform.id)
        paths.addArray (bundlesIn (audioUnitFormat));

    return paths;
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
