#include "package/PackageFormat.h"

namespace nv
{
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

juce::String checksumRecord (const juce::String& sha256, const juce::String& relativePath)
{
    return sha256 + "  " + relativePath;
}
} // namespace nv
