#include "install/UninstallRun.h"

#include "base/Failure.h"
#include "package/DestinationSafety.h"
#include "release/HostEnvironment.h"
#include "release/InstalledRelease.h"
#include "transaction/InstallCommit.h"

namespace nv
{
juce::String runUninstall (const juce::String& edition, ProgressCallback progress, Cancellation& cancellation)
{
    cancellation.beginCommit();

    const auto version = readInstalledRelease (edition);
    requireThat (version.isNotEmpty(), "Tessary " + edition + " is not installed by this installer.");
    refuseWhileAudioAppsRun();

    const auto stateFolder = installerStateFolder();
    requireWritableFolder (stateFolder);

    for (const auto& [format, folder] : pluginInstallRoots())
        requireWritableFolder (folder);

    const auto shared =
        readInstalledRelease (otherEdition (edition)).isNotEmpty() ? SharedPlugin::keep : SharedPlugin::remove;
    commitRemoval (edition, shared, stateFolder, pluginInstallRoots(), std::move (progress), refuseWhileAudioAppsRun);
    return "Removed " + edition + " " + version + ".";
}
} // namespace nv
