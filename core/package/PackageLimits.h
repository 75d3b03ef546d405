#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** The largest package archive accepted, in bytes (80 MiB). */
constexpr juce::int64 maxPackageBytes = 83886080;

/** What a package that cannot be the signed one ends with, wherever that is found. */
constexpr const char* packageNotSigned = "Downloaded package hash does not match the signed release.";

/** The most an archive may expand to: one entry, and all entries together (240 MiB). */
constexpr juce::int64 maxExpandedBytes = 251658240;

/** The most entries an archive may hold, folders included. */
constexpr int maxArchiveEntries = 5999;

/** The longest path of an archive entry, in characters. */
constexpr int maxArchivePathLength = 700;

/** The largest "manifest.json" and checksum list a package may hold. */
constexpr juce::int64 maxManifestBytes = 65536;
constexpr juce::int64 maxChecksumListBytes = 1048576;

/** The largest PE header offset a plug-in binary may give. */
constexpr int maxPeOffset = 0xFFFFF;
} // namespace nv
