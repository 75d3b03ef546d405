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

/** The names of the catalogue for the release's edition, version and platform. */
inline juce::String packageFileName (const Release& release)
{
    return packageFileName (release.edition, release.version, release.platform);
}

inline juce::String packageBaseName (const Release& release)
{
    return packageBaseName (release.edition, release.version, release.platform);
}

inline juce::String productDisplayName (const Release& release)
{
    return productDisplayName (release.edition, release.version);
}

inline juce::String sharedPluginDisplayName (const Release& release)
{
    return sharedPluginDisplayName (release.version);
}
} // namespace nv
