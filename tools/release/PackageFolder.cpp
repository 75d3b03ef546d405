#include "PackageFolder.h"

#include "ReleaseControlFiles.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"
#include "platform/FileSystem.h"
#include "release/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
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
juce::String systemError()
{
    return juce::String (std::strerror (errno));
}

/** Closes the descriptor as it goes. */
struct Descriptor
{
    explicit Descriptor (int descriptor) : fd (descriptor) {}

    ~Descriptor()
    {
        if (fd >= 0)
            close (fd);
    }

    const int fd;
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

void requireRegularPackage (const juce::File& file, const struct stat& info)
{
    requireThat (! S_ISLNK (info.st_mode), file.getFullPathName() + " is a link: publish only the files themselves.");
    requireThat (S_ISREG (info.st_mode), file.getFullPathName()
                                             + " is not a regular file: publish only the package files themselves, "
                                               "never a pipe, a device or a folder.");
    requireThat (info.st_size <= maxPackageBytes, file.getFileName() + " is larger than installers download.");
}

/** Whether an entry found under a package name is one publish would read. */
bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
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

PackageCandidates findPackageCandidates (const juce::File& folder)
{
    const auto listing = platform::listFolder (folder);
    requireThat (listing.error.isEmpty(), "Cannot read " + folder.getFullPathName() + ": " + listing.error + ".");
    const auto withdrawn = withdrawnIn (folder);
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
            package->controls = controlsBeside (file);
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
    struct stat info;
    requireThat (lstat (path.toRawUTF8(), &info) == 0, "Cannot read " + path + ": " + systemError() + ".");
    requireRegularPackage (file, info);

    const Descriptor opened (open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    requireThat (opened.fd >= 0, "Cannot read " + path + ": " + systemError() + ".");
    // Whatever replaced the entry since lstat: the open neither followed a link nor waited for a
    // writer, and the descriptor tells what it opened.
    requireThat (fstat (opened.fd, &info) == 0, "Cannot read " + path + ": " + systemError() + ".");
    requireRegularPackage (file, info);

    // One byte more than its size shows a file that grows while it is read.
    juce::MemoryBlock bytes ((size_t) info.st_size + 1);
    size_t read = 0;

    while (read < bytes.getSize())
    {
        const auto got = ::read (opened.fd, static_cast<char*> (bytes.getData()) + read, bytes.getSize() - read);

        if (got > 0)
            read += (size_t) got;
        else if (got == 0)
            break;
        else if (errno != EINTR)
            throw Failure ("Cannot read " + path + ": " + systemError() + ".");
    }

    requireThat (read == (size_t) info.st_size,
                 path + " changed while it was read: copy a package in under a temporary name, then rename it.");
    bytes.setSize (read);
    return bytes;
}

std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder)
{
    std::vector<PublishedPackage> packages;

    for (auto& package : findPackageCandidates (folder).packages)
    {
        if (! isRegularFile (package.file))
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
