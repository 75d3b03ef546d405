#include "platform/ProgramArguments.h"

namespace nv::platform
{
juce::StringArray programArguments (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return arguments;
}
} // namespace nv::platform
