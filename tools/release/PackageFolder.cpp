#include "PackageFolder.h"

#include "ReleaseControlFiles.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"
#include "platform/FileRead.h"
#include "platform/FileSystem.h"
#include "release/Version.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <utility>

namespace nv::vendor
{
std::optional<PublishedPackage> packageNamedBy (const juce::File& file)
{
    return file.isSymbolicLink() ? std::nullopt : packageOfName (file);
}

std::optional<PublishedPackage> packageOfName (const juce::File& file)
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

    if (! std::regex_match (name, match, packageName))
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
/** What each entry of the folder is, by its name: the entry itself, never what a link there names
    (a link is no file). Throws nv::Failure when the folder cannot be listed. */
using EntryKinds = std::map<juce::String, platform::EntryKind>;

EntryKinds kindsOf (const platform::FolderListing& listing)
{
    requireThat (listing.error.isEmpty(),
                 "Cannot read " + listing.folder.getFullPathName() + ": " + listing.error + ".");
    EntryKinds kinds;

    for (const auto& entry : listing.entries)
        kinds[entry.name] = entry.kind;

    return kinds;
}

bool isRegularFile (const juce::File& file, const EntryKinds& kinds)
{
    const auto kind = kinds.find (file.getFileName());
    return kind != kinds.end() && kind->second == platform::EntryKind::file;
}

/** The versions of each edition and platform that the folder withdraws. */
std::map<std::pair<juce::String, juce::String>, juce::StringArray> withdrawnIn (const EntryKinds& kinds,
                                                                                const juce::File& folder)
{
    std::map<std::pair<juce::String, juce::String>, juce::StringArray> withdrawn;

    // Whatever stands at a marker's name withdraws the release, a link or a folder too: nothing
    // of it is read, and a withdrawal must never pass unnoticed.
    for (const auto& [name, kind] : kinds)
    {
        if (! name.endsWith (juce::String (".zip") + withdrawnSuffix))
            continue;

        const auto package =
            packageOfName (folder.getChildFile (name.dropLastCharacters ((int) strlen (withdrawnSuffix))));

        if (package)
            withdrawn[{ package->edition, package->platform }].addIfNotAlreadyThere (package->version);
    }

    // Signed in every envelope of the edition: the same order on every run, oldest first.
    for (auto& [identity, versions] : withdrawn)
        std::sort (versions.begin(), versions.end(),
                   [] (const auto& a, const auto& b) { return compareVersions (a, b) < 0; });

    return withdrawn;
}

/** Whether something stands at the name, a link or a pipe too, without following or opening it;
    throws nv::Failure unless it is a regular file. */
bool controlFileAt (const juce::File& file, const EntryKinds& kinds)
{
    if (kinds.count (file.getFileName()) == 0)
        return false;

    requireThat (! file.isSymbolicLink(), file.getFullPathName() + " is a link: publish only the files themselves.");
    requireThat (isRegularFile (file, kinds), file.getFullPathName() + " is not a regular file.");
    return true;
}

/** The controls that the files beside the package give it; throws nv::Failure, naming the file,
    when one cannot be read. */
ReleaseControls controlsBeside (const juce::File& package, const EntryKinds& kinds)
{
    ReleaseControls controls;
    const auto notes = package.getSiblingFile (package.getFileName() + releaseNotesSuffix);
    const auto rollout = package.getSiblingFile (package.getFileName() + rolloutSuffix);

    if (controlFileAt (notes, kinds))
        controls.notes = readReleaseNotes (notes);

    if (controlFileAt (rollout, kinds))
    {
        requireThat (rollout.getSize() < 256, "Cannot read the rollout " + rollout.getFullPathName() + ".");
        readRollout (rollout.loadFileAsString(), rollout.getFullPathName(), controls);
    }

    return controls;
}
} // namespace

PackageCandidates findPackageCandidates (const juce::File& folder)
{
    const auto listing = platform::listFolder (folder);
    const auto kinds = kindsOf (listing);
    const auto withdrawn = withdrawnIn (kinds, folder);
    PackageCandidates candidates;

    for (const auto& entry : listing.entries)
    {
        if (entry.name.startsWithChar ('.') || ! entry.name.endsWith (".zip"))
            continue;

        const auto file = listing.fileOf (entry);
        auto package = packageOfName (file);

        if (! package)
        {
            candidates.problems.add (file.getFullPathName() + " is not a package named as its release.");
            continue;
        }

        const auto versions = withdrawn.find ({ package->edition, package->platform });

        if (versions != withdrawn.end() && versions->second.contains (package->version))
            continue;

        try
        {
            package->controls = controlsBeside (file, kinds);
        }
        catch (const Failure& failure)
        {
            package->problem = failure.what();
        }

        if (versions != withdrawn.end())
            package->controls.withdrawn = versions->second;

        candidates.packages.push_back (std::move (*package));
    }

    return candidates;
}

juce::MemoryBlock readPackageFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    requireThat (! file.isSymbolicLink(), path + " is a link: publish only the files themselves.");
    requireThat (file.getSize() <= maxPackageBytes, file.getFileName() + " is larger than installers download.");

    // The platform's reader opens without waiting for a writer, and reads a regular file alone.
    const auto read = platform::readWholeFile (file, maxPackageBytes);
    requireThat (read.error != "Not a regular file",
                 path
                     + " is not a regular file: publish only the package files themselves, never a pipe, a device or "
                       "a folder.");
    requireThat (read.error.isEmpty(), "Cannot read " + path + ": " + read.error + ".");
    requireThat (! read.tooLarge,
                 path + " changed while it was read: copy a package in under a temporary name, then rename it.");
    return read.bytes;
}

std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder)
{
    std::vector<PublishedPackage> packages;
    const auto kinds = kindsOf (platform::listFolder (folder));

    for (auto& package : findPackageCandidates (folder).packages)
    {
        if (! isRegularFile (package.file, kinds))
            continue;

        requireThat (package.problem.isEmpty(), package.problem);
        const auto bytes = readPackageFile (package.file);
        package.sha256 = sha256Hex (bytes.getData(), bytes.getSize());
        package.index = indexDigestsOf (bytes, package);
        packages.push_back (std::move (package));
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
