#include "install/ThisMachine.h"

#include "install/BuildConstants.h"
#include "platform/CommonFiles.h"
#include "platform/ProcessList.h"

namespace nv
{
Installation thisMachine()
{
    const auto commonFiles = platform::commonFilesFolder();

    return { commonFiles.getChildFile ("Norvane/Installer"),
             { { "VST3", commonFiles.getChildFile ("VST3") } },
             { serviceOrigin, trustedAuthorities },
             releasePublicKey,
             platform::runningProcessNames,
             [] { return juce::Time::currentTimeMillis() / 1000; },
             "NorvaneInstallerTransaction" };
}
} // namespace nv
