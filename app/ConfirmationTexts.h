#pragma once

#include "base/Installation.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** What removing the edition takes out of the installation as things stand, for its
    confirmation: a line per plug-in folder, "Removes from the " + format + " folder (" + its path
    + "): " + the bundles, then, for each shared bundle that stays, "Rovenna.vst3 stays: Tessary
    Premium uses it." (or that the other edition's receipt cannot be verified and it may still need
    it), and "The Free receipt goes too.". Where no bundle of the edition is there, it says that
    only the receipt goes. Reads only; throws as bundlesRemovedWith does. */
juce::String removalText (const Installation& installation, const juce::String& edition);

/** What switching to the release's edition does, for its confirmation: why it cannot be installed
    beside the other edition, what removing the other edition takes out (removalText), and what
    is then installed. Reads only. */
juce::String switchText (const Installation& installation, const Release& release);
} // namespace nv
