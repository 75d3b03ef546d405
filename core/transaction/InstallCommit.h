#pragma once

#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"

#include <functional>

namespace nv
{
/** Puts a staged release into the installation's plug-in folders as one transaction, under its
    installer lock:
    every destination ends in its new state and the receipt names the release, or everything is
    put back as it was with the previous receipt. An earlier interrupted transaction is
    recovered first. Then, under the lock, where no other installer can change them meanwhile,
    the receipts decide: a downgrade of either edition, and an install beside a receipt of the
    other edition that does not verify, are refused as refuseDowngrade says, and a stable release
    retires the shared beta bundle only when the other edition's receipt shows no use of it.
    The staged bundles are moved beside their destinations (copied when they lie on another
    volume) and made durable before anything else is moved; then each installed bundle (and each
    beta or legacy bundle the release retires) is moved aside and the new one moved in, with a
    progress line "Installing / " + bundle and the bundles done of all for each. beforeApply,
    when given, runs just before the first move and vetoes the transaction by throwing. A crash
    at any point leaves a journal from which the next recovery ends all old or all new. A
    failure after the journal is written rolls back and is rethrown; a roll back that fails
    throws "Update interrupted; recovery needs attention: " + its message and keeps the
    journal. A folder at the edition's receipt's name refuses the install before anything is
    moved: "Cannot write installer state. A folder stands where the " + edition + " receipt is
    kept: " + its path + ". Uninstall " + edition + " first, which removes it."; so do a link
    or a folder where the installer records where bundles came from, as
    requireRecordableBundleOrigins says, for an install and a removal alike. goingBackFrom, where
    given, lets the release be older than the edition's own as refuseDowngrade says: going back
    from that version. */
void commitInstall (const Installation& installation, const Release& release, const juce::File& stagingFolder,
                    ProgressCallback progress, std::function<void()> beforeApply,
                    const juce::String& goingBackFrom = {});

/** Takes the edition out of the plug-in folders as one transaction, with the same lock, journal
    and recovery as commitInstall. Under the lock, the edition's receipt must be there, verified
    or not (what a receipt that no longer counts installed can be removed all the same), else
    "Tessary " + edition + " is not installed by this installer."; then every bundle of the
    edition that is there (the product and its beta, in each format's folder and, on Windows, in
    the legacy "Norvane" subfolder) is moved aside with a progress line "Removing / " + bundle
    and the bundles done of all, and each of Rovenna and Rovenna Beta that the other edition does
    not use: a stable release of it keeps Rovenna, a beta (installed beside the stable release
    before it) keeps both, and so does a receipt of it that does not verify, with a progress
    line that names the shared bundles kept. A shared bundle kept for the other edition that came
    with another release (the recorded origin says) is said to, with how that edition's own
    comes back where its next install brings it. Then the receipt is removed.
    Either all of them are gone and the receipt with them, or everything is as it was.
    beforeApply may veto, as for an install. Returns the version the receipt named, or empty
    text when it does not verify. */
juce::String commitRemoval (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                            std::function<void()> beforeApply);

/** The bundles that commitRemoval of the edition would take out as things stand, in its order:
    each as its format + "/" + its path in that format's folder, such as "VST3/Tessary Free.vst3"
    or, for one an earlier installer put in the legacy subfolder, "VST3/Norvane/Tessary Free.vst3".
    What a person confirms before a removal; the removal decides again under the lock. Reads
    only; throws as commitRemoval does for a link at a destination. */
juce::StringArray bundlesRemovedWith (const Installation& installation, const juce::String& edition);
} // namespace nv
