#include "install/InstalledBundles.h"

#include "release/InstalledRelease.h"
#include "transaction/BundleOrigins.h"

namespace nv
{
namespace
{
juce::String releaseName (const BundleOrigin& origin)
{
    return productName (origin.edition) + " " + origin.version;
}
} // namespace

juce::StringArray bundleOriginLines (const Installation& installation)
{
    const auto origins = readBundleOrigins (installation.stateFolder);
    juce::StringArray lines;

    for (const auto& [format, folder] : installation.pluginRoots)
        for (const auto& bundle : bundleNamesOf (format))
        {
            if (! folder.getChildFile (bundle).isDirectory())
                continue;

            const auto origin = originOf (origins, format, bundle);
            lines.add (
                bundle + " in " + format + ": "
                + (origin.has_value() ? "from " + releaseName (*origin) + "." : "not recorded by this installer."));
        }

    return lines;
}

bool hasBundlesOfEdition (const Installation& installation, const juce::String& edition)
{
    const auto product = productName (edition);

    for (const auto& [format, folder] : installation.pluginRoots)
        for (const auto& name : { product, betaName (product) })
            if (folder.getChildFile (name + bundleExtension (format)).isDirectory())
                return true;

    return false;
}

juce::String bundleNotAsReceiptsSay (const Installation& installation, const Release& release)
{
    const auto origins = readBundleOrigins (installation.stateFolder);
    const auto namedByAReceipt = [&] (const BundleOrigin& origin)
    { return readInstalledRelease (installation, origin.edition) == origin.version; };

    for (const auto& [format, folder] : installation.pluginRoots)
        for (const auto& name : { productDisplayName (release), sharedPluginDisplayName (release) })
        {
            const auto bundle = name + bundleExtension (format);

            if (! folder.getChildFile (bundle).isDirectory())
                return bundle + " is missing from the " + format + " folder.";

            if (const auto origin = originOf (origins, format, bundle);
                origin.has_value() && ! namedByAReceipt (*origin))
                return bundle + " came from " + releaseName (*origin) + ", which no receipt that counts names now.";
        }

    return {};
}
} // namespace nv
