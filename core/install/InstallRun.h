#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/RunOutcome.h"
#include "release/Release.h"

#include <functional>

namespace nv
{
/** Installs a release that a lookup found into the installation, from its checks to its clean-up: the signed
    metadata verified before and after the download, no audio application running, no other
    installation holding the installer lock (a look that takes nothing; the commit takes the lock), no
    downgrade of this edition or of the shared plug-in the other edition installed, the package
    downloaded, verified and staged into a fresh "stage-" folder of the installer state folder,
    then committed with a last check for audio applications just before the first bundle moves.
    The staging folder is removed on every path. Progress receives the status lines and the
    measures of the download, the staging and the commit. Until the commit begins, a requested
    cancellation ends the install with Cancelled; from then on, requests are refused and the
    install runs to its end. beforeCommit, when given, runs just before the commit takes the
    installer lock: the moment another installer may have changed what is installed, which the
    commit decides on again. A Free download, which names no version, that arrives short or not
    as the signed package is looked up again: when the service signs another release now, the
    install ends with "The release changed. Check for updates again.", as a Premium download of
    a release no longer offered does. Under release keys that have expired, only a repair runs,
    and it installs the release the edition's receipt holds, as releaseToInstall says. After the
    commit, the package of an install that downloaded it whole is kept for going back one
    release, as keepInstalledRelease says; one that fetched only the changed files keeps none of
    its own. Returns the edition and version installed; throws the first
    failure, or that one, with nothing changed in the plug-in folders. */
Installed runInstall (const Installation& installation, const Release& release, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit = {});
/** As runInstall, for a release that the other edition's newer Rovenna keeps out until that
    edition goes: the package is fetched, proven and staged first, and only then does removeOther
    run, in the commit's place of beforeCommit, to remove the other edition; the commit then
    decides on what the removal left, as runInstall's does. So a download that fails, or a
    package that is not the signed one, leaves the other edition installed. Once the package is
    staged, the cancellation refuses every request. */
Installed runInstallReplacing (const Installation& installation, const Release& release, ProgressCallback progress,
                               Cancellation& cancellation, const std::function<void()>& removeOther);
} // namespace nv
