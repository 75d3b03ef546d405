#include "package/PackageFormat.h"

namespace nv
{
juce::StringArray expectedBundlePaths (const juce::String& edition, const juce::String& version,
                                       const juce::String& platform)
{
    const auto product = productDisplayName (edition, version);
    const auto shared = sharedPluginDisplayName (version);
    juce::StringArray paths { "VST3/" + product + ".vst3", "VST3/" + shared + ".vst3" };

    if (platform == "macos-universal")
        paths.addArray ({ "AU/" + product + ".component", "AU/" + shared + ".component" });

    return paths;
}

juce::String checksumRecord (const juce::String& sha256, const juce::String& relativePath)
{
    return sha256 + "  " + relativePath;
}
} // namespace nv
