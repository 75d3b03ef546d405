#pragma once

#include "base/Catalogue.h"
#include "release/ReleaseChoice.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** A release that passed verifySignedRelease. Nothing else builds one, and no field changes
    after it is made, but for how the lookup that made it chose it: signedMetadata is the whole
    signed envelope, so the release can be verified again at any later time. */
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
    /** How the lookup that found the release chose it, so that a lookup made again for the same
        install chooses alike, and whether it is the release of a rollout that the answer
        carried beside the release it signs itself. Receipts keep neither. */
    ReleaseChoice choice = {};
    bool fromRollout = false;
};

/** Whether the open download, which names no version and sends what every installer of the
    stable channel may take, may send another package than the release's: the release of a
    rollout, or one of the beta channel. */
inline bool mayDifferFromTheOpenDownload (const Release& release)
{
    return release.fromRollout || release.choice.channel == ReleaseChannel::beta;
}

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
