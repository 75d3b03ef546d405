#include "install/StagedInstall.h"

#include "files/DestinationSafety.h"
#include "package/PackageStaging.h"
#include "platform/HostEnvironment.h"
#include "release/InstalledRelease.h"
#include "transaction/InstallCommit.h"

namespace nv
{
void prepareFoldersFor (const Installation& installation)
{
    requireWritableFolder (installation.stateFolder);

    for (const auto& [format, folder] : installation.pluginRoots)
        requireWritableFolder (folder);

    // The state folder keeps what a download that does not end whole received.
    createUnlinkedFolder (installation.stateFolder, "Cannot create installer folder.");
}

std::unique_ptr<StagingFolder> stagePackage (const Installation& installation, const Release& release,
                                             const juce::MemoryBlock& package, const ProgressCallback& progress,
                                             const Cancellation& cancellation)
{
    auto staging = std::make_unique<StagingFolder> (installation.stateFolder);
    progress ("Verifying signed package and plugin files...");
    verifyAndStagePackage (package, release, staging->get(), BinaryCheck::windowsX64, progress, cancellation);
    return staging;
}

std::optional<Release> commitStaged (const Installation& installation, const Release& release,
                                     const StagingFolder& staging, const ProgressCallback& progress,
                                     Cancellation& cancellation, const std::function<void()>& beforeCommit,
                                     const juce::String& goingBackFrom)
{
    cancellation.beginCommit();

    if (beforeCommit)
        beforeCommit();

    std::optional<Release> replaced;
    commitInstall (
        installation, release, staging.get(), progress,
        [&]
        {
            refuseWhileAudioAppsRun (installation);
            replaced = readReceipt (installation, release.edition).release;
        },
        goingBackFrom);
    return replaced;
}
} // namespace nv
