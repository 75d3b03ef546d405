#include "package/PackageIndex.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "package/ArchiveDirectory.h"
#include "package/Digest.h"
#include "package/PackageFormat.h"
#include "package/PackageLimits.h"
#include "release/SignedRelease.h"

#include <algorithm>

namespace nv
{
namespace
{
/** The path goes after the origin as it stands: nothing in it may name another host, a query,
    a parent folder or a character that a URL would read otherwise. */
bool isPlainServicePath (const juce::String& path)
{
    if (! path.startsWithChar ('/') || path.length() > 512
        || ! path.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/"))
        return false;

    juce::StringArray segments;
    segments.addTokens (path.substring (1), "/", {});
    return std::none_of (segments.begin(), segments.end(),
                         [] (const juce::String& segment)
                         { return segment.isEmpty() || segment == "." || segment == ".."; });
}

/** A member of the payload as text; one that is no string reads as missing. */
juce::String textMemberOf (const juce::var& payload, const char* name)
{
    const auto member = payload.getProperty (name, {});
    return member.isString() ? member.toString() : juce::String();
}
} // namespace

juce::int64 packageSizeIn (const juce::var& payload)
{
    const auto size = payload.getProperty ("size", {});
    return size.isInt() || size.isInt64() ? std::max ((juce::int64) size, (juce::int64) 0) : 0;
}

juce::int64 downloadSizeOf (const Release& release)
{
    return packageSizeIn (signedPayloadOf (release));
}

juce::String packagePathIn (const juce::var& payload)
{
    const auto path = textMemberOf (payload, "packagePath");
    return isPlainServicePath (path) ? path : juce::String();
}

std::optional<PackageIndex> packageIndexIn (const juce::var& payload)
{
    PackageIndex index { packagePathIn (payload), packageSizeIn (payload), textMemberOf (payload, "directorySha256"),
                         textMemberOf (payload, "checksumsSha256") };

    if (index.size == 0 || index.path.isEmpty() || ! isLowerHex (index.directorySha256, 64)
        || ! isLowerHex (index.checksumsSha256, 64))
        return std::nullopt;

    return index;
}

juce::String checksumListDigest (const juce::String& text)
{
    return sha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String directoryDigest (const PackageBytes& package)
{
    const auto start = directoryStartOf (package);
    const auto* bytes = package.bytesAt (start, package.size() - start);
    requireThat (bytes != nullptr, "Inconsistent archive directory.");
    return sha256Hex (bytes, (size_t) (package.size() - start));
}

IndexDigests packageIndexDigests (const juce::MemoryBlock& package, const juce::String& rootName)
{
    checkArchiveLayout (package);
    juce::ZipFile archive (new juce::MemoryInputStream (package, false), true);
    const auto directory = readArchiveDirectory (archive, rootName);
    const auto list = directory.find (rootName + "/" + checksumListFileName);
    requireThat (list != directory.end(), "Missing release manifest.");

    return { directoryDigest (WholePackage (package)),
             checksumListDigest (readArchiveText (archive, list->second, maxChecksumListBytes)) };
}
} // namespace nv
