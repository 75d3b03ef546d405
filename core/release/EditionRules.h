#pragma once

#include "base/Installation.h"
#include "release/Release.h"
#include "release/TrustRoot.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** Refuses a release older than an installed one, by the receipts of the installation: "A newer
    edition is already installed. Downgrades are blocked." against the edition's own receipt,
    unless the release's own signed payload lists that receipt's version as withdrawn
    (withdrawnVersionsIn), and
    "The other edition uses a newer shared Rovenna. Downgrade blocked." against the other
    edition's, since both editions share one Rovenna, except for a repair of the release the
    edition's own receipt names (verified or not; any release where it names no version that
    can be read), which keeps that newer Rovenna as keepsTheOtherEditionsSharedPlugin says, while
    it is in place in every plug-in folder. An equal version is a repair, and a stable
    version orders after its betas. The edition's own receipt counts as none when it does not
    verify, so that a repair writes one that does. The other edition's receipt that is there but
    does not verify (damaged, or signed by a key no root names now) leaves only the version its
    payload claims to tell which Rovenna that edition needs: unrepairedOtherEditionMessage
    refuses a release older than that claim, and, where no claim can be read, every release
    unless the edition's own receipt does not verify either, so that one of two such editions
    can always be repaired first. goingBackFrom, where given, is the version the edition's receipt
    names that going back leaves: while the receipt still names it, the release may be older
    than it, never older than the other edition's. */
void refuseDowngrade (const Release& release, const Installation& installation, const juce::String& goingBackFrom = {});

/** Whether an install of the release leaves the shared plug-in in place: the other edition's
    receipt names a newer release, whose Rovenna stays, as when an older edition installed before
    the newer one is repaired. Reads only. */
bool keepsTheOtherEditionsSharedPlugin (const Release& release, const Installation& installation);

/** What an install of the other edition is refused with while the edition's receipt is there but
    does not count: it says how to repair the edition first, in the window and on the command
    line. */
juce::String unrepairedOtherEditionMessage (const juce::String& edition);

/** Refuses a release with expiredRootMessage when the root has expired at the installation's
    now, unless the release is the one the edition's receipt names, version and digest alike: a
    repair brings back only what a root that was current let in. */
void refuseUnderExpiredRoot (const Release& release, const Installation& installation, const TrustRoot& root);

/** The release an install may put in place under the root: the release itself while the root is
    current. Once it has expired, refuseUnderExpiredRoot decides, and what is installed is the
    release the edition's receipt holds, every member of its payload (the package's size and
    index with the rest) as the receipt has it: a key of an expired root may since have leaked,
    so nothing its envelope adds to the version and digest the receipt proves is trusted. */
Release releaseToInstall (const Release& release, const Installation& installation, const TrustRoot& root);

/** What an edition's receipt tells of the shared plug-in that edition may still be using. */
enum class SharedPluginUse
{
    /** No receipt: this installer has not installed the edition. */
    none,
    /** A verified receipt of a stable release: the edition uses Rovenna. */
    stable,
    /** A verified receipt of a beta release: the edition uses Rovenna Beta. */
    beta,
    /** A receipt that cannot be read or verified: what the edition installed cannot be known, so
        it may use either. */
    unknown
};

/** Reads the edition's receipt in the installation, as SharedPluginUse says. Reads only. */
SharedPluginUse sharedPluginUseOf (const Installation& installation, const juce::String& edition);

/** Whether the edition's receipt is there, whether or not it verifies: what this installer
    installed of the edition is there to repair and to remove. */
bool hasReceipt (const Installation& installation, const juce::String& edition);
} // namespace nv
