#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// The products this installer installs, and the names they go by with the release service, in
// packages and on disk. Everything that builds or reads one of these names takes it from here.

namespace nv
{
/** The vendor: the publisher every package names, the first word of a package's name, and the
    folder of the installer's state under Common Files. */
inline constexpr const char* vendorName = "Norvane";

/** The subfolder of the VST3 folder where earlier installers put the bundles on Windows. */
inline constexpr const char* legacyBundleFolder = vendorName;

/** The main plug-in, which comes in editions. */
inline constexpr const char* mainPluginName = "Tessary";

/** The plug-in that every edition installs beside the main one, and shares with the others. */
inline constexpr const char* sharedPluginName = "Rovenna";

/** The editions of the main plug-in, as the service, the receipts and the user name them. */
inline constexpr std::array<const char*, 2> editionNames { "Free", "Premium" };

/** The edition the window shows first, and the one its start-up check looks up unless only the
    other edition is installed. */
inline constexpr const char* firstEdition = editionNames[0];

/** True when the text is exactly one of the editionNames. */
bool isKnownEdition (const juce::String& edition);

/** The edition of editionNames that the text names in any letter case, in its own spelling:
    "Premium" for "PREMIUM" or "premium"; nothing for a text that names none. */
std::optional<juce::String> editionNamed (const juce::String& anyCase);

/** The edition that is not the given one: "Premium" for "Free", "Free" for any other. The two
    editions share Rovenna. */
juce::String otherEdition (const juce::String& edition);

/** "tessary-" followed by the lower-case edition, such as tessary-free. */
juce::String productId (const juce::String& edition);

/** "Tessary " + edition: the name of the edition's plug-in in a stable release. */
juce::String productName (const juce::String& edition);

/** How the service hands out an edition's package: to anyone who names the platform, or only
    against the version that an update check signed. */
enum class DownloadRoute
{
    open,
    ofSignedVersion
};

/** open for the firstEdition, ofSignedVersion for every other text. */
DownloadRoute downloadRouteOf (const juce::String& edition);

/** The edition whose package is handed out to anyone: the firstEdition. */
inline constexpr const char* openDownloadEdition = firstEdition;

/** The names of a platform: its identifier in signed metadata, its label in a package's name,
    and its value in download requests and package manifests. */
struct PlatformNames
{
    const char* id;
    const char* archiveLabel;
    const char* downloadValue;
};

/** The platform of every build of the installer. */
inline constexpr PlatformNames windowsPlatform { "windows-x64", "Windows-x64", "windows" };

/** A platform the signed metadata may name, whose packages no build of the installer stages. */
inline constexpr PlatformNames macPlatform { "macos-universal", "macOS-Universal", "mac" };

inline constexpr std::array<PlatformNames, 2> platforms { windowsPlatform, macPlatform };

/** The platform whose identifier, archive label or download value is exactly the text; nullptr
    when none is. */
const PlatformNames* platformWithId (const juce::String& id);
const PlatformNames* platformWithArchiveLabel (const juce::String& label);
const PlatformNames* platformWithDownloadValue (const juce::String& value);

/** The archive label of the platform with that identifier, such as "macOS-Universal" for
    "macos-universal"; the windowsPlatform's for a text that identifies none. */
juce::String platformArchiveLabel (const juce::String& platform);

/** The download value of the platform with that identifier, such as "mac" for
    "macos-universal"; the windowsPlatform's for a text that identifies none: the platform value
    of a download request and of a package manifest. */
juce::String platformDownloadValue (const juce::String& platform);

/** A plug-in format: its name, which names its folder in a package and in the plug-in roots,
    and the extension of its bundles. */
struct PluginFormat
{
    const char* name;
    const char* bundleExtension;
};

/** The one format this installer installs. */
inline constexpr PluginFormat vst3Format { "VST3", ".vst3" };

/** Audio Units, which only packages for the macPlatform carry. */
inline constexpr PluginFormat audioUnitFormat { "AU", ".component" };

/** The extension of a bundle folder of the plug-in format: ".component" for "AU", ".vst3" for
    any other format. */
juce::String bundleExtension (const juce::String& format);

/** True when the text contains "-beta." anywhere, whether or not it parses: what makes a
    release's names those of a beta. */
bool isBetaVersion (const juce::String& version);

/** The name with " Beta" appended: what a plug-in's bundle is called in a beta release. */
juce::String betaName (const juce::String& name);

/** productName, with " Beta" for a beta version. */
juce::String productDisplayName (const juce::String& edition, const juce::String& version);

/** "Rovenna", with " Beta" for a beta version: the plug-in both editions share. */
juce::String sharedPluginDisplayName (const juce::String& version);

/** The package archive name of a release identity, such as
    Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip. The vendor's tool names its packages
    with this; the installer uses the overload of release/Release.h for a verified release. */
juce::String packageFileName (const juce::String& edition, const juce::String& version, const juce::String& platform);

/** The package archive name without ".zip": the one folder at the root of the archive. */
juce::String packageBaseName (const juce::String& edition, const juce::String& version, const juce::String& platform);

/** The bundles a package of this release identity must hold, relative to its root folder, in
    order: the main plug-in's and the shared plug-in's VST3 bundles, then, for
    "macos-universal" only, their AU bundles. */
juce::StringArray expectedBundlePaths (const juce::String& edition, const juce::String& version,
                                       const juce::String& platform);

/** The six bundle names of the system for the format, each edition's product and the shared
    plug-in, stable and beta: ".component" names for "AU", ".vst3" names for any other format. */
juce::StringArray bundleNamesOf (const juce::String& format);

/** True when name is exactly one of the six bundle names of the system for the format:
    ".component" names for "AU", ".vst3" names for any other format. */
bool isKnownBundleName (const juce::String& name, const juce::String& format);
} // namespace nv
