#include "install/UninstallRun.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "install/KeptRelease.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "transaction/InstallCommit.h"

namespace nv
{
Removed runUninstall (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit)
{
    cancellation.beginCommit();

    // Decided again under the installer lock by the commit; here it fails before any other check.
    requireThat (hasReceipt (installation, edition), productName (edition) + " is not installed by this installer.");
    refuseWhileAudioAppsRun (installation);
    requireWritableFolder (installation.stateFolder);

    for (const auto& [format, folder] : installation.pluginRoots)
        requireWritableFolder (folder);

    if (beforeCommit)
        beforeCommit();

    const Removed removed { edition, commitRemoval (installation, edition, progress,
                                                    [&] { refuseWhileAudioAppsRun (installation); }) };

    // The edition is gone whether or not its copies go with it.
    try
    {
        removeKeptRelease (installation, edition);
    }
    catch (const Failure& failure)
    {
        if (progress)
            progress (juce::String (juce::CharPointer_UTF8 (failure.what())));
    }

    return removed;
}
} // namespace nv
