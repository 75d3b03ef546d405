#pragma once

#include <juce_core/juce_core.h>

namespace nv::platform
{
/** The arguments the program was started with, after its own name, as the system passed them:
    decoded from UTF-8 on Linux, and on Windows taken from the wide command line, so that a path
    with letters beyond ASCII names the file it names. */
juce::StringArray programArguments (int argc, char* argv[]);
} // namespace nv::platform
