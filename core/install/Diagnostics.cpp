#include "install/Diagnostics.h"

#include "base/Catalogue.h"
#include "base/ProductVersion.h"
#include "install/InstalledBundles.h"
#include "platform/SystemName.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseStatus.h"
#include "transaction/Recovery.h"

#include <functional>

namespace nv
{
namespace
{
juce::String programLines()
{
    return juce::String ("Norvane Installer ") + productVersion + "\n" + platform::operatingSystemName() + "\n";
}

/** The lines that reading gives, or what stands for them and why it could not read: support
    needs the rest of the file all the more when one part fails. */
juce::StringArray linesOrWhy (const juce::String& part, const std::function<juce::StringArray()>& reading)
{
    try
    {
        return reading();
    }
    catch (const std::exception& failure)
    {
        return { part + " cannot be read: " + juce::String::fromUTF8 (failure.what()) };
    }
}

juce::StringArray receiptLines (const Installation& installation, const juce::String& edition)
{
    const auto receipt = readReceipt (installation, edition);
    juce::StringArray lines { edition + ": "
                              + editionStatusLine (edition, receipt, hasBundlesOfEdition (installation, edition)) };

    if (const auto line = receiptLine (edition, receipt); line.isNotEmpty())
        lines.add (line);

    return lines;
}

juce::StringArray headerLines (const Installation& installation)
{
    juce::StringArray lines;

    for (const auto& [format, folder] : installation.pluginRoots)
        lines.add (format + " plug-in folder: " + folder.getFullPathName());

    lines.add ("Service: " + installation.service.origin);
    lines.addArray (linesOrWhy ("Release keys", [&] { return juce::StringArray { releaseKeysLine (installation) }; }));

    for (const char* edition : editionNames)
        lines.addArray (
            linesOrWhy (juce::String (edition) + " receipt", [&] { return receiptLines (installation, edition); }));

    lines.addArray (linesOrWhy ("The installer journal",
                                [&]
                                {
                                    return hasInterruptedInstall (installation.stateFolder)
                                               ? juce::StringArray { interruptedInstallLine() }
                                               : juce::StringArray();
                                }));
    lines.addArray (linesOrWhy ("What is installed", [&] { return bundleOriginLines (installation); }));
    return lines;
}
} // namespace

juce::String logEntry (const juce::String& line)
{
    return juce::Time::getCurrentTime().toISO8601 (true) + "  " + line + "\n";
}

juce::String diagnosticsText (const Installation& installation, const juce::String& log)
{
    return programLines() + headerLines (installation).joinIntoString ("\n") + "\n\n" + log;
}

juce::String diagnosticsTextWithout (const juce::String& why, const juce::String& log)
{
    return programLines() + "Installation: " + why + "\n\n" + log;
}
} // namespace nv
