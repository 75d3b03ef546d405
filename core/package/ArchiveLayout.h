#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** Checks that a package's ZIP structure has one reading, the one JUCE's reader takes, before
    anything trusts its directory: JUCE takes the end record's count and offset as they stand,
    while other tools allow for bytes before the archive or read the local headers, and could
    then expand other files from the same signed package. The end record must close the
    package (no comment), the central directory must end exactly where the end record begins
    and hold exactly the records the end record counts, and each record's local header must
    agree with it on name, method and sizes, its data lying before the central directory.
    Throws "Invalid archive entry count." when no end record closes the package or the counts
    disagree, and "Inconsistent archive directory." for every other disagreement. */
void checkArchiveLayout (const juce::MemoryBlock& package);
} // namespace nv
