#include "platform/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

namespace nv::platform
{
juce::StringArray programArguments (int argc, char* argv[])
{
    // argv holds the arguments in the code page of the system, which cannot hold every name.
    int count = 0;
    const auto wide = CommandLineToArgvW (GetCommandLineW(), &count);
    juce::StringArray arguments;

    if (wide == nullptr)
    {
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String (argv[i]));

        return arguments;
    }

    for (int i = 1; i < count; ++i)
        arguments.add (juce::String (wide[i]));

    LocalFree (wide);
    return arguments;
}
} // namespace nv::platform
