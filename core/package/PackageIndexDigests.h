#pragma once

#include "package/ArchiveLayout.h"

#include <juce_core/juce_core.h>

namespace nv
{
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
