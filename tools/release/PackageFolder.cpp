#include "PackageFolder.h"

#include "ReleaseControlFiles.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "release/Version.h"

#include <algorithm>
#include <cstring>
#include <map>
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
        match[1].str(), match[2].str(), platformWithArchiveLabel (match[3].str())->id, {}, file, {}, {}, {}
    };

    if (! parseVersion (package.version.toStdString()).valid
        || packageFileName (package.edition, package.version, package.platform) != file.getFileName())
        return std::nullopt;

    return package;
}

namespace
{
/** The versions of each edition and platform that the folder withdraws. */
std::map<std::pair<juce::String, juce::String>, juce::StringArray> withdrawnIn (const juce::File& folder)
{
    std::map<std::pair<juce::String, juce::String>, juce::StringArray> withdrawn;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, juce::String ("*.zip") + withdrawnSuffix, juce::File::findFiles))
    {
        const auto marker = entry.getFile();
        const auto package = packageNamedBy (marker.getParentDirectory().getChildFile (
            marker.getFileName().dropLastCharacters ((int) strlen (withdrawnSuffix))));

        if (package && ! marker.isSymbolicLink())
            withdrawn[{ package->edition, package->platform }].addIfNotAlreadyThere (package->version);
    }

    // Signed in every envelope of the edition: the same order on every run, oldest first.
    for (auto& [identity, versions] : withdrawn)
        std::sort (versions.begin(), versions.end(),
                   [] (const auto& a, const auto& b) { return compareVersions (a, b) < 0; });

    return withdrawn;
}

/** The controls that the files beside the package give it; throws nv::Failure, naming the file,
    when one cannot be read. */
ReleaseControls controlsBeside (const juce::File& package)
{
    ReleaseControls controls;
    const auto notes = package.getSiblingFile (package.getFileName() + releaseNotesSuffix);
    const auto rollout = package.getSiblingFile (package.getFileName() + rolloutSuffix);

    if (notes.exists())
        controls.notes = readReleaseNotes (notes);

    if (rollout.exists())
    {
        requireThat (rollout.existsAsFile() && rollout.getSize() < 256,
                     "Cannot read the rollout " + rollout.getFullPathName() + ".");
        readRollout (rollout.loadFileAsString(), rollout.getFullPathName(), controls);
    }

    return controls;
}
} // namespace

std::vector<PublishedPackage> packagesIn (const juce::File& folder)
{
    const auto withdrawn = withdrawnIn (folder);
    std::vector<PublishedPackage> packages;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.zip", juce::File::findFiles))
    {
        auto package = packageNamedBy (entry.getFile());

        if (! package)
            continue;

        const auto versions = withdrawn.find ({ package->edition, package->platform });

        if (versions != withdrawn.end() && versions->second.contains (package->version))
            continue;

        try
        {
            package->controls = controlsBeside (package->file);
        }
        catch (const Failure& failure)
        {
            package->problem = failure.what();
        }

        if (versions != withdrawn.end())
            package->controls.withdrawn = versions->second;

        packages.push_back (std::move (*package));
    }

    return packages;
}

void readDigests (PublishedPackage& package)
{
    juce::MemoryBlock bytes;
    requireThat (package.file.loadFileAsData (bytes), "Cannot read " + package.file.getFileName());
    package.sha256 = sha256Hex (bytes.getData(), bytes.getSize());
    package.index = indexDigestsOf (bytes, package);
}

std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder)
{
    auto packages = packagesIn (folder);

    for (auto& package : packages)
    {
        requireThat (package.problem.isEmpty(), package.problem);
        readDigests (package);
    }

    return packages;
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
