/*
 * Hashes two parts of a package: its archive directory, taken as raw bytes, and its checksum list,
 * which is found through that directory and read as text once the layout has been checked.
 */
#include "package/PackageIndexDigests.h"

#include "base/Failure.h"
#include "package/ArchiveDirectory.h"
#include "package/Digest.h"
#include "package/PackageFormat.h"
#include "package/PackageLimits.h"

namespace nv
{
juce::String checksumListDigest (const juce::String& text)
{
    return sha256Hex (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String directoryDigest (const PackageBytes& package)
{
    const auto start = directoryStartOf (package);
    // The pointer is null when the range is not wholly held, so pieces with a gap in the directory
    // fail here instead of giving a digest.
    const auto* bytes = package.bytesAt (start, package.size() - start);
    requireThat (bytes != nullptr, "Inconsistent archive directory.");
    return sha256Hex (bytes, (size_t) (package.size() - start));
}

IndexDigests packageIndexDigests (const juce::MemoryBlock& package, const juce::String& rootName)
{
    checkArchiveLayout (package);
    // The stream reads package in place, and the archive deletes the stream.
    juce::ZipFile archive (new juce::MemoryInputStream (package, false), true);
    const auto directory = readArchiveDirectory (archive, rootName);
    const auto list = directory.find (rootName + "/" + checksumListFileName);
    requireThat (list != directory.end(), "Missing release manifest.");

    return { directoryDigest (WholePackage (package)),
             checksumListDigest (readArchiveText (archive, list->second, maxChecksumListBytes)) };
}
} // namespace nv
