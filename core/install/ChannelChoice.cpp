#include "install/ChannelChoice.h"

#include "base/Catalogue.h"
#include "release/InstalledRelease.h"

namespace nv
{
ReleaseChoice channelChosenBy (const Installation& installation, const juce::String& edition)
{
    const auto installed = readInstalledRelease (installation, edition);
    return { installed.isNotEmpty() && isBetaVersion (installed) ? ReleaseChannel::beta : ReleaseChannel::stable,
             false };
}
} // namespace nv
