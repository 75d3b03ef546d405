#pragma once

#include "package/PackageLimits.h"

#include <juce_core/juce_core.h>

#include <map>

namespace nv
{
/** Every entry of a package archive, by its normalised path (the stored name without one
    trailing '/'), in ascending code-point order, case-sensitive. Built only by
    readArchiveDirectory, so every key is a safe path under the root folder, no two keys differ
    only in letter case, and the declared sizes add up to at most maxExpandedBytes. */
using ArchiveDirectory = std::map<juce::String, int>;

/** Checks every entry of the archive, in index order, before any data is decompressed, and
    returns the directory. Throws, for the first entry that breaks a rule, in this order:
    "Invalid archive entry count." (fewer than 1 or more than 5,999 entries, or no archive),
    "Unsafe archive path.", "Unsupported archive file type." (a Unix type other than none,
    directory or regular file), "Duplicate archive path." (equal to an earlier path ignoring
    letter case), "Unexpected archive root." (not the root folder or inside it),
    "Invalid expanded size." or "Archive expands beyond the limit.". */
ArchiveDirectory readArchiveDirectory (juce::ZipFile& archive, const juce::String& rootName);

/** The whole data of a small entry as UTF-8 text, exactly as stored. Throws "Archive metadata
    too large." when it is declared or turns out larger than maxBytes, "Cannot read archive
    entry." when it cannot be opened, and "Truncated archive metadata." when its data is shorter
    or longer than declared. */
juce::String readArchiveText (juce::ZipFile& archive, int index, juce::int64 maxBytes);
} // namespace nv
