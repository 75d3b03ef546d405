#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"
#include "transaction/StagingFolder.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

// The steps every run that puts a release in place shares, whether its package came from the
// service or from a copy the installer kept.

namespace nv
{
/** Throws before anything is fetched or read when the state folder or a plug-in folder cannot be
    written, which would otherwise fail the run only at its end; then creates the state folder. */
void prepareFoldersFor (const Installation& installation);

/** Says "Verifying signed package and plugin files...", then proves the package the release's
    signed one and stages its bundles into a fresh staging folder of the installation, as
    verifyAndStagePackage says, each plug-in's binary checked for Windows x64. Throws what that
    throws; the staging folder goes with the object, or at once on a failure. */
std::unique_ptr<StagingFolder> stagePackage (const Installation& installation, const Release& release,
                                             const juce::MemoryBlock& package, const ProgressCallback& progress,
                                             const Cancellation& cancellation);

/** Begins the commit (a cancellation requested before it ends the run with Cancelled, and none is
    taken after it), runs beforeCommit, then commits the staged release as commitInstall says,
    with a last check for audio applications just before the first bundle moves; goingBackFrom as
    commitInstall takes it. Returns the release the edition's receipt held just before the first
    bundle moved, read under the installer lock (nothing where none counted): what the commit
    replaced, whatever another run committed meanwhile. */
std::optional<Release> commitStaged (const Installation& installation, const Release& release,
                                     const StagingFolder& staging, const ProgressCallback& progress,
                                     Cancellation& cancellation, const std::function<void()>& beforeCommit,
                                     const juce::String& goingBackFrom = {});
} // namespace nv
