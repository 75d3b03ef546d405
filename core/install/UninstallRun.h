#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/RunOutcome.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace nv
{
/** Removes what this installer installed of the edition from the installation, with the checks
    an install makes: the edition's receipt is there (one that no longer verifies too), no audio
    application runs (checked again just before the first bundle moves), and the state and
    plug-in folders can be written. What stays of the shared Rovenna for the other edition is
    decided under the installer lock as commitRemoval says. The removal is a commit from its
    start, so the cancellation refuses every request. beforeCommit, when given, runs just before
    the commit takes the installer lock. The edition's kept copies go after it (removeKeptRelease);
    where they cannot, a progress line says so and the removal stands. Returns the edition and the version removed (empty when
    the receipt did not verify); throws "Tessary " + edition + " is not installed by this
    installer." without a receipt, or the first failure, with everything as it was. */
Removed runUninstall (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit = {});
} // namespace nv
