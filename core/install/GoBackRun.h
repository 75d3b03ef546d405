#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/RunOutcome.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace nv
{
/** Goes back one release of the edition: installs the release keptPreviousRelease names from its
    kept package, with the checks of an install. No audio application may run. The service is
    asked for the edition's current release on the channel the edition follows
    (channelChosenBy), whose signed payload says what the vendor withdrew: a kept release it
    lists is refused ("Tessary Free 2.0.0 was withdrawn by Norvane, so the installer does not go
    back to it."), and so is going back when the lookup fails, since nothing else can say the
    release was not withdrawn ("Going back needs Norvane's release service to confirm that " +
    product and version + " was not withdrawn: " + the lookup's message, of the lookup's kind and
    reason). The kept package's SHA-256 is proven against the kept receipt's signed digest
    before anything is written ("The kept copy of Tessary Free 2.0.0 is damaged; remove it."),
    then it is staged and committed as an install is, which may leave the edition's installed
    release for this older one, while the receipt still names it, but never goes below the other
    edition's shared Rovenna ("The other edition uses a newer shared Rovenna. Downgrade
    blocked."). Afterwards the release gone back to is the installed one and no going-back copy
    remains. Without one, or when the root the lookup brought no longer lets the key that signed
    the kept receipt count: "No earlier release of Tessary Free is kept to go back to.".
    Cancellation and beforeCommit as runInstall takes them. Returns the edition and the version
    installed; throws the first failure with nothing changed in the plug-in folders. */
Installed runGoBack (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                     Cancellation& cancellation, const std::function<void()>& beforeCommit = {});
} // namespace nv
