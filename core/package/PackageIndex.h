#pragma once

#include "package/ArchiveLayout.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <optional>

// A package's index, which lets an installer fetch only some of the package's files: as the
// installer reads it from a release's signed payload, and the digests of it as the vendor's
// tool takes them from the package.

namespace nv
{
/** Where the vendor's service answers byte ranges of its packages by GET: this path, then the
    package's file name. */
constexpr const char* packageRangeRoute = "/api/tessary/packages/";

/** What a signed payload tells of its package so that an installer can fetch only some of its
    files: the path on the service that answers byte ranges of it by GET, its size, and the
    SHA-256 of its central directory with the end record (the package's last bytes) and of its
    checksum list. */
struct PackageIndex
{
    juce::String path;
    juce::int64 size = 0;
    juce::String directorySha256, checksumsSha256;
};

/** The package's size in bytes as a release's signed payload (signedPayloadOf) gives it, or 0
    where it gives none, as in envelopes signed before sizes were. */
juce::int64 packageSizeIn (const juce::var& payload);

/** The package's size in bytes as the release's signed payload states it (packageSizeIn): what
    downloading it whole takes. 0 where the payload states none. */
juce::int64 downloadSizeOf (const Release& release);

/** The path on the service that answers the package by GET, whole or by range, as a release's
    signed payload names it ("packagePath"): a path of the service's own origin ("/" and then
    letters, digits and "-._~/" only, no empty, "." or ".." segment), which the installer appends
    to the origin as it stands. Empty text where the payload names none such. */
juce::String packagePathIn (const juce::var& payload);

/** The index a release's signed payload gives, or nothing unless it gives all of it: a size
    (packageSizeIn), both digests as 64 lowercase hexadecimal characters, and the package's path
    (packagePathIn). Envelopes without one mean the whole package. */
std::optional<PackageIndex> packageIndexIn (const juce::var& payload);

/** The SHA-256 of a checksum list's text, its UTF-8 bytes as the archive holds them. */
juce::String checksumListDigest (const juce::String& text);

/** The SHA-256 of the package's central directory with its end record: every byte from the
    directory's start to the package's end, which must be held. */
juce::String directoryDigest (const PackageBytes& package);

/** What the vendor signs of a package so that installers can fetch only some of its files. */
struct IndexDigests
{
    juce::String directorySha256, checksumsSha256;
};

/** The digests of the package's directory and checksum list, the root folder named rootName.
    Throws what the archive's checks throw (its layout, its directory, reading the list), and
    "Missing release manifest." when there is no checksum list. */
IndexDigests packageIndexDigests (const juce::MemoryBlock& package, const juce::String& rootName);
} // namespace nv
