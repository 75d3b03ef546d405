#pragma once

#include "base/Catalogue.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** A release that passed verifySignedRelease. Nothing else builds one, and no field changes
    after it is made: signedMetadata is the whole signed envelope, so the release can be
    verified again at any later time. */
struct Release
{
    juce::String version;
    juce::String sha256;
    juce::String edition;
    juce::String platform;
    juce::String signedMetadata;
    /** The id of the release key whose signature verified, and the version of the root that
        trusted it. */
    juce::String signingKey;
    int rootVersion = 0;
};

/** True when the text is exactly one of the editionNames. */
bool isKnownEdition (const juce::String& edition);

/** The edition that is not the given one: "Premium" for "Free", "Free" for any other. The two
    editions share Rovenna. */
juce::String otherEdition (const juce::String& edition);

/** "tessary-" followed by the lower-case edition, such as tessary-free. */
juce::String productId (const juce::String& edition);

/** "macOS-Universal" for "macos-universal", "Windows-x64" for every other identifier. */
juce::String platformArchiveLabel (const juce::String& platform);

/** "mac" for "macos-universal", "windows" for every other identifier: the platform value of a
    download request and of a package manifest. */
juce::String platformDownloadValue (const juce::String& platform);

/** The package archive name of a release identity, such as
    Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip. The vendor's tool names its packages
    with this; the installer uses the overload for a verified release. */
juce::String packageFileName (const juce::String& edition, const juce::String& version, const juce::String& platform);
juce::String packageFileName (const Release& release);

/** The package archive name without ".zip": the one folder at the root of the archive. */
juce::String packageBaseName (const juce::String& edition, const juce::String& version, const juce::String& platform);
juce::String packageBaseName (const Release& release);

/** "Tessary " + edition: the name of the edition's plug-in in a stable release. */
juce::String productName (const juce::String& edition);

/** productName, with " Beta" for a beta version. */
juce::String productDisplayName (const juce::String& edition, const juce::String& version);
juce::String productDisplayName (const Release& release);

/** "Rovenna", with " Beta" for a beta version: the plug-in both editions share. */
juce::String sharedPluginDisplayName (const juce::String& version);
juce::String sharedPluginDisplayName (const Release& release);

/** The extension of a bundle folder of the plug-in format: ".component" for "AU", ".vst3" for
    any other format. */
juce::String bundleExtension (const juce::String& format);

/** The six bundle names of the system for the format, each edition's product and the shared
    plug-in, stable and beta: ".component" names for "AU", ".vst3" names for any other format. */
juce::StringArray bundleNamesOf (const juce::String& format);

/** True when name is exactly one of the six bundle names of the system for the format:
    ".component" names for "AU", ".vst3" names for any other format. */
bool isKnownBundleName (const juce::String& name, const juce::String& format);
} // namespace nv
