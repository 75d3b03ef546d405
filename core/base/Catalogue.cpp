#include "base/Catalogue.h"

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
} // namespace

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

juce::String betaName (const juce::String& name)
{
    return name + " Beta";
}
} // namespace nv
