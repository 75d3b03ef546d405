#include "PackageFolder.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "release/Version.h"

#include <algorithm>
#include <regex>

namespace nv::vendor
{
std::optional<PublishedPackage> packageNamedBy (const juce::File& file)
{
    juce::StringArray labels;

    for (const auto& platform : platforms)
        labels.add (platform.archiveLabel);

    const auto either = [] (const juce::StringArray& names) { return "(" + names.joinIntoString ("|") + ")"; };
    const auto pattern = juce::String (vendorName) + "-" + mainPluginName + "-"
                         + either (juce::StringArray (editionNames.data(), (int) editionNames.size())) + "-(.+)-"
                         + either (labels) + "-(STABLE|BETA)\\.zip";
    const std::regex packageName (pattern.toStdString());
    std::smatch match;
    const auto name = file.getFileName().toStdString();

    if (file.isSymbolicLink() || ! std::regex_match (name, match, packageName))
        return std::nullopt;

    PublishedPackage package {
        match[1].str(), match[2].str(), platformWithArchiveLabel (match[3].str())->id, {}, file, {}
    };

    if (! parseVersion (package.version.toStdString()).valid
        || packageFileName (package.edition, package.version, package.platform) != file.getFileName())
        return std::nullopt;

    return package;
}

std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder)
{
    std::vector<PublishedPackage> newest;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.zip", juce::File::findFiles))
    {
        const auto package = packageNamedBy (entry.getFile());

        if (! package)
            continue;

        auto same = std::find_if (newest.begin(), newest.end(),
                                  [&] (const auto& other)
                                  { return other.edition == package->edition && other.platform == package->platform; });

        if (same == newest.end())
            newest.push_back (*package);
        else if (compareVersions (package->version, same->version) > 0)
            *same = *package;
    }

    for (auto& package : newest)
    {
        juce::MemoryBlock bytes;
        requireThat (package.file.loadFileAsData (bytes), "Cannot read " + package.file.getFileName());
        package.sha256 = sha256Hex (bytes.getData(), bytes.getSize());
        package.index = indexDigestsOf (bytes, package);
    }

    return newest;
}

std::optional<IndexDigests> indexDigestsOf (const juce::MemoryBlock& bytes, const PublishedPackage& package)
{
    try
    {
        return packageIndexDigests (bytes, packageBaseName (package.edition, package.version, package.platform));
    }
    catch (const Failure&)
    {
        return std::nullopt;
    }
}
} // namespace nv::vendor
