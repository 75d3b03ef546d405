#pragma once

#include "base/Installation.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** What the status says of each bundle of the system in the installation's plug-in folders, a
    line each: bundle + " in " + format + ": from Tessary " + edition + " " + version + ".", as the
    record of where bundles came from has it, or bundle + " in " + format + ": not recorded by
    this installer." for one it has no origin of. */
juce::StringArray bundleOriginLines (const Installation& installation);

/** True when a bundle of the edition's own plug-in, of a stable or a beta release, is in one of
    the installation's plug-in folders, whoever put it there. The shared plug-in says nothing of
    an edition. Reads only. */
bool hasBundlesOfEdition (const Installation& installation, const juce::String& edition);

/** Why the installation's bundles are not what the edition's receipt, the same release, puts in
    place: the first of the release's own bundles that is missing from a plug-in folder
    (bundle + " is missing from the " + format + " folder."), or whose recorded origin no
    receipt that counts names now (bundle + " came from Tessary " + edition + " " + version + ",
    which no receipt that counts names now."), as after the edition that put in a newer shared
    Rovenna was removed. Empty text when each is in place as a receipt says, or has no recorded
    origin (a bundle an earlier installer put there). Reads only. */
juce::String bundleNotAsReceiptsSay (const Installation& installation, const Release& release);
} // namespace nv
