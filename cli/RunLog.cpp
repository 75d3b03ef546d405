#include "RunLog.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "install/Diagnostics.h"

namespace nv::cli
{
void RunLog::add (const Progress& progress)
{
    if (thinning.keeps (progress))
        text << logEntry (progress.line);
}

juce::String RunLog::writeTo (const juce::File& file, const std::optional<Installation>& installation,
                              const juce::String& whyNoInstallation) const
{
    try
    {
        rejectLinkedDestination (file);
    }
    catch (const Failure& linked)
    {
        return juce::String::fromUTF8 (linked.what());
    }

    return replaceWithText (file, installation.has_value() ? diagnosticsText (*installation, text)
                                                           : diagnosticsTextWithout (whyNoInstallation, text));
}
} // namespace nv::cli
