#pragma once

#include "base/Installation.h"
#include "release/ReleaseChoice.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The channel the edition follows on this machine, with no setting stored anywhere: beta when
    the edition's receipt that counts (readInstalledRelease) names a beta version, stable
    otherwise, and with no receipt that counts; rolloutAtOnce is false. An installed beta is the
    choice of betas, and installing a stable release over it takes the machine back to stable.
    Reads only; any thread. */
ReleaseChoice channelChosenBy (const Installation& installation, const juce::String& edition);
} // namespace nv
