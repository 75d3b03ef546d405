#pragma once

#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <optional>

// The copies of packages the installer keeps so that an edition can go back one release: in the
// state folder's "kept/" + lower-case edition, the copy of the installed release
// ("installed.zip" with its receipt "installed-release.json") and the copy of the release
// installed before it ("previous.zip", "previous-release.json"), each written as state files
// are. A copy counts only while its receipt verifies as receipts do, and its package is proven
// by that receipt's digest before anything is taken from it. Keeping is no part of any
// transaction: a copy that cannot be kept, or that a crash left half written, only means one
// step back is not offered.

namespace nv
{
/** What going back would install, and the bytes all of the edition's kept copies take. */
struct KeptRelease
{
    Release release;
    juce::int64 bytes = 0;
};

/** The folder of the edition's kept copies. */
juce::File keptFolderOf (const Installation& installation, const juce::String& edition);

/** The release going back would install: the edition's copy of the release installed before the
    installed one (the previous copy; or the installed release's copy where it names another
    release than the edition's receipt, as an install that a crash ended after its commit and
    before it kept its copies leaves them), whose receipt verifies (signature under the trusted chain, product, platform,
    identity; not its expiry), with the bytes that all the edition's copies take; nothing when
    there is none, or it does not verify. Reads only; any thread. */
std::optional<KeptRelease> keptPreviousRelease (const Installation& installation, const juce::String& edition);

/** Removes every kept copy of the edition, and the room they take, and the folder of kept copies
    once no edition's are left in it. Throws "Cannot remove the kept
    copy of " + product name + ": " + the folder's path + "." when something of them stays. */
void removeKeptRelease (const Installation& installation, const juce::String& edition);

/** After a commit put installed in place of replaced (the release the edition's receipt named
    before it, nothing where there was none that counted): a kept copy of replaced becomes the
    going-back copy and any older one goes; a repair of the same version keeps the going-back
    copy it has. Then, when package holds the whole package installed, it is kept with the
    release's receipt as the copy of the installed release. An install that fetched only the
    changed files hands an empty package and keeps no copy of its own, so the release before it
    stays the one to go back to, and after it none. Never throws: a copy that cannot be kept is
    said in a progress line with the reason, and the install stands. */
void keepInstalledRelease (const Installation& installation, const Release& installed, const juce::MemoryBlock& package,
                           const std::optional<Release>& replaced, const ProgressCallback& progress);

/** The package of the going-back copy, its SHA-256 proven to be the kept receipt's signed
    digest. Throws "The kept copy of " + product name + " " + version + " is damaged; remove it."
    when it cannot be read whole or is other bytes. */
juce::MemoryBlock readKeptPackage (const Installation& installation, const KeptRelease& kept);

/** After going back to the going-back copy's release: that copy becomes the copy of the
    installed release, and no going-back copy remains. Never throws; says in a progress line
    what could not be done. */
void keepAfterGoingBack (const Installation& installation, const Release& wentBackTo, const ProgressCallback& progress);
} // namespace nv
