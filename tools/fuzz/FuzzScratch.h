#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace nv::fuzz
{
/** A folder of this process's own for what a target writes for each input: in memory where the
    system offers a folder there, since every input writes and deletes, else in the temporary
    folder. */
inline juce::File scratchFolder (const juce::String& name)
{
    const juce::File memory ("/dev/shm");
    const auto parent = memory.isDirectory() ? memory : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return parent.getChildFile (name + "-" + juce::String (getpid()));
}
} // namespace nv::fuzz
