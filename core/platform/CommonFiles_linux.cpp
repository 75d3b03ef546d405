#include "platform/CommonFiles.h"

#include "base/Failure.h"

namespace nv::platform
{
namespace
{
juce::String environment (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}
} // namespace

juce::File commonFilesFolder()
{
    const auto configured = environment ("CommonProgramFiles");

    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    // Musicians who bridge Windows plug-ins into Linux hosts keep them in a Wine prefix.
    auto prefix = environment ("WINEPREFIX");

    if (prefix.isEmpty())
        prefix = environment ("HOME") + "/.wine";

    requireThat (juce::File::isAbsolutePath (prefix) && juce::File (prefix).getChildFile ("drive_c").isDirectory(),
                 "Cannot locate Common Files.");
    return juce::File (prefix).getChildFile ("drive_c/Program Files/Common Files");
}
} // namespace nv::platform
