#include "install/ThisMachine.h"

#include "base/Catalogue.h"
#include "install/BuildConstants.h"
#include "platform/CommonFiles.h"
#include "platform/ProcessList.h"

namespace nv
{
Installation thisMachine()
{
    const auto commonFiles = platform::commonFilesFolder();

    return { commonFiles.getChildFile (vendorName).getChildFile ("Installer"),
             { { vst3Format.name, commonFiles.getChildFile (vst3Format.name) } },
             { serviceOrigin, trustedAuthorities },
             releasePublicKey,
             trustedRoot,
             platform::runningProcessNames,
             [] { return juce::Time::currentTimeMillis() / 1000; },
             "NorvaneInstallerTransaction" };
}
} // namespace nv
