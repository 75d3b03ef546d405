#include "PackageRecord.h"

#include "SiteFiles.h"

#include "base/Failure.h"
#include "package/Digest.h"
#include "platform/FileRead.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <regex>

namespace nv::vendor
{
namespace
{
/** Far beyond the names a vendor publishes in a lifetime, at some hundred bytes a line. */
constexpr juce::int64 maxRecordBytes = 16 * 1024 * 1024;
/** As long as a key's id: enough to tell two digests apart by eye. */
constexpr int shortDigestLength = 16;

juce::String shortDigest (const juce::String& sha256)
{
    return sha256.substring (0, shortDigestLength);
}

/** Whether the name, of an entry of folder, is one a package is named by: a file name, no path. */
bool isPackageName (const juce::String& name, const juce::File& folder)
{
    return ! name.containsAnyOf ("/\\") && packageNamedBy (folder.getChildFile (name)).has_value();
}

/** Whatever is wrong with it, a damaged record is never read in part: a name it loses could be
    published again with other bytes. */
[[noreturn]] void throwDamaged (const juce::File& file, const juce::String& cause)
{
    throw Failure (file.getFullPathName() + " is damaged: " + cause
                   + ". Publish stops rather than forget the bytes of a package it published: restore the file from "
                     "a backup.");
}

PackageRecord parseRecord (const juce::MemoryBlock& bytes, const juce::File& file, const juce::File& site)
{
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    if (text.empty())
        throwDamaged (file, "it is empty");

    // Every line the record was written with ends in a newline: a last line without one was cut.
    if (text.back() != '\n')
        throwDamaged (file, "its last line is cut short");

    static const std::regex lineForm ("([0-9a-f]{64})  (.+)");
    PackageRecord record;
    size_t start = 0;

    for (int number = 1; start < text.size(); ++number)
    {
        const auto end = text.find ('\n', start);
        const auto line = text.substr (start, end - start);
        start = end + 1;
        std::smatch match;

        if (! std::regex_match (line, match, lineForm) || ! isPackageName (match[2].str(), site))
            throwDamaged (file, "line " + juce::String (number) + " is not a SHA-256 and a package name");

        const juce::String name (match[2].str());

        if (recordedDigest (record, name))
            throwDamaged (file, "line " + juce::String (number) + " names " + name + " again");

        record.packages.emplace_back (name, match[1].str());
    }

    return record;
}

/** What the live tree serves, which every cache may hold. */
/** The record with each package the live tree serves whose name it does not hold yet, read for
    its digest, after the others. */
PackageRecord withLiveTree (PackageRecord record, const std::optional<juce::File>& liveTree)
{
    if (! liveTree)
        return record;

    const auto listing = platform::listFolder (liveTree->getChildFile ("packages"));
    requireThat (listing.error.isEmpty(), "Cannot read the packages of the live tree "
                                              + listing.folder.getFullPathName() + ": " + listing.error + ".");

    for (const auto& entry : listing.entries)
        if (entry.kind == platform::EntryKind::file && isPackageName (entry.name, listing.folder)
            && ! recordedDigest (record, entry.name))
        {
            record.packages.emplace_back (entry.name, fileSha256Hex (listing.fileOf (entry)));
            record.unwritten = true;
        }

    return record;
}
} // namespace

std::optional<juce::String> recordedDigest (const PackageRecord& record, const juce::String& name)
{
    const auto found = std::find_if (record.packages.begin(), record.packages.end(),
                                     [&] (const auto& package) { return package.first == name; });
    return found == record.packages.end() ? std::nullopt : std::optional (found->second);
}

PackageRecord readPackageRecord (const juce::File& site, const std::optional<juce::File>& liveTree)
{
    const auto file = site.getChildFile (packageRecordFile);

    if (! file.exists() && ! file.isSymbolicLink())
    {
        PackageRecord none;
        none.unwritten = true;
        return withLiveTree (std::move (none), liveTree);
    }

    const auto read = platform::readWholeFile (file, maxRecordBytes);

    if (read.tooLarge)
        throwDamaged (file, "it holds more than " + juce::String (maxRecordBytes) + " bytes");

    requireThat (read.error.isEmpty(), "Cannot read " + file.getFullPathName() + ": " + read.error
                                           + ". Publish stops rather than forget the bytes of a package it published.");
    // A record restored from a backup older than the live tree would forget what went live since.
    return withLiveTree (parseRecord (read.bytes, file, site), liveTree);
}

void requireRecordedBytes (const PackageRecord& record, const juce::String& name, const juce::String& sha256)
{
    const auto recorded = recordedDigest (record, name);
    requireThat (! recorded || *recorded == sha256,
                 name
                     + " was published before with other bytes; caches keep the first for ever: publish it under a "
                       "new version (SHA-256 then "
                     + shortDigest (recorded.value_or ("")) + ", now " + shortDigest (sha256) + ").");
}

PackageRecord recordPublished (PackageRecord record, const std::vector<PublishedPackage>& published)
{
    for (const auto& package : published)
    {
        const auto name = package.file.getFileName();

        if (! recordedDigest (record, name))
        {
            record.packages.emplace_back (name, package.sha256);
            record.unwritten = true;
        }
    }

    return record;
}

void writePackageRecord (const PackageRecord& record, const juce::File& site)
{
    if (! record.unwritten)
        return;

    juce::String text;

    for (const auto& [name, sha256] : record.packages)
        text << sha256 << "  " << name << "\n";

    const auto file = site.getChildFile (packageRecordFile);
    const auto failure = replaceSiteFile (site, packageRecordFile, packageRecordDraftPrefix, text);
    requireThat (failure.isEmpty(), "Cannot write " + file.getFullPathName() + ": " + failure);

    requireThat (platform::syncToDisk (site), "Cannot flush " + site.getFullPathName()
                                                  + " to the disk: after a power loss " + file.getFileName()
                                                  + " may not hold the packages about to go live.");
}
} // namespace nv::vendor
