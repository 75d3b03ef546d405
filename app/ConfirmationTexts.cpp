#include "ConfirmationTexts.h"

#include "base/Catalogue.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "transaction/InstallCommit.h"

#include <map>

namespace nv
{
namespace
{
juce::String listed (const juce::StringArray& names)
{
    if (names.size() <= 1)
        return names.joinIntoString ("");

    return names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
}

/** The edition with its version when its receipt counts: "Tessary Premium 2.0.1". */
juce::String installedName (const Installation& installation, const juce::String& edition)
{
    const auto version = readInstalledRelease (installation, edition);
    return productName (edition) + (version.isEmpty() ? "" : " " + version);
}
} // namespace

juce::String removalText (const Installation& installation, const juce::String& edition)
{
    std::map<juce::String, juce::StringArray> removedByFormat;

    for (const auto& path : bundlesRemovedWith (installation, edition))
        removedByFormat[path.upToFirstOccurrenceOf ("/", false, false)].add (
            path.fromFirstOccurrenceOf ("/", false, false));

    juce::StringArray lines;

    for (const auto& [format, folder] : installation.pluginRoots)
        if (const auto removed = removedByFormat.find (format); removed != removedByFormat.end())
            lines.add ("Removes from the " + format + " folder (" + folder.getFullPathName()
                       + "): " + listed (removed->second) + ".");

    if (lines.isEmpty())
        lines.add ("No bundle of " + productName (edition) + " is in the plug-in folders.");

    const auto other = otherEdition (edition);
    const auto otherUse = sharedPluginUseOf (installation, other);

    for (const auto& [format, folder] : installation.pluginRoots)
        for (const auto& shared : { juce::String (sharedPluginName), betaName (sharedPluginName) })
        {
            const auto bundle = shared + bundleExtension (format);

            if (! folder.getChildFile (bundle).exists() || removedByFormat[format].contains (bundle))
                continue;

            lines.add (bundle
                       + (otherUse == SharedPluginUse::unknown
                              ? " stays: the " + other + " receipt cannot be verified, and " + productName (other)
                                    + " may still need it."
                              : " stays: " + installedName (installation, other) + " uses it."));
        }

    lines.add ("The " + edition + " receipt goes too.");
    return lines.joinIntoString ("\n");
}

juce::String switchText (const Installation& installation, const Release& release)
{
    const auto other = otherEdition (release.edition);
    juce::StringArray installed;

    for (const auto& path : expectedBundlePaths (release.edition, release.version, release.platform))
        installed.add (path.fromLastOccurrenceOf ("/", false, false));

    return installedName (installation, other) + " uses a newer shared " + sharedPluginName + " than " + release.edition
           + " " + release.version + " brings, so both cannot be installed.\n" + "Once the package of "
           + productDisplayName (release) + " " + release.version + " is downloaded and proven, removing "
           + productName (other) + ":\n" + removalText (installation, other) + "\n" + "Then installs "
           + productDisplayName (release) + " " + release.version + ": " + listed (installed) + ".";
}
} // namespace nv
