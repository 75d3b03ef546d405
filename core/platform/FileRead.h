#pragma once

#include <juce_core/juce_core.h>

namespace nv::platform
{
/** What readWholeFile read. */
struct FileRead
{
    juce::MemoryBlock bytes;
    /** Empty when the whole file was read; otherwise the system's description of the error. */
    juce::String error;
    /** True when the file holds more than the limit: then nothing is read. */
    bool tooLarge = false;
};

/** Reads a whole file of at most byteLimit bytes into memory. A file that grows while it is read
    counts as too large. */
FileRead readWholeFile (const juce::File& file, juce::int64 byteLimit);
} // namespace nv::platform
