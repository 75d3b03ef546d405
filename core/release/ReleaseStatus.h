#pragma once

#include "base/Installation.h"
#include "release/InstalledRelease.h"
#include "release/Release.h"
#include "release/TrustRoot.h"

namespace nv
{
/** "Available: " + version + " / " + edition: what the window's start-up check found. */
juce::String foundReleaseLine (const Release& release);

/** foundReleaseLine, then ". Installed by this installer: " + the
    installed version + "." when there is one, else ". Ready to install.". */
juce::String availableReleaseLine (const Release& release, const juce::String& installedVersion);

/** "Signed by release key " + the key's id + " of root " + the root's version + ".": which key
    vouched for the release, for the log. */
juce::String signingKeyLine (const Release& release);

/** "Release keys: root " + the version, with ", expired" when it has at now. */
juce::String trustRootLine (const TrustRoot& root, juce::int64 now);

/** What the status says of the edition's receipt: edition + " receipt signed by release key " +
    its id + ".", or edition + " receipt does not count: " + why; empty when there is none. */
juce::String receiptLine (const juce::String& edition, const ReceiptReading& receipt);

/** "Installed: " + the installed version; without one, "Installed, but not by this installer.
    Installing takes it over." where bundles of the edition are in place
    (hasBundlesOfEdition), else "Not installed yet". */
juce::String installedEditionLine (const juce::String& installedVersion, bool bundlesInPlace);

/** What the status says of an edition by its receipt: installedEditionLine, or, for a receipt
    that is there but does not count, that the edition is installed and how to repair it. */
juce::String editionStatusLine (const juce::String& edition, const ReceiptReading& receipt, bool bundlesInPlace);

/** What the status says when the release keys the installation trusts cannot be read: why, that
    nothing installs until they read again while uninstall works, that a check for updates
    fetches damaged roots again, and that support restores or removes a file whose root the
    service no longer offers. */
juce::String unreadableKeysLine (const juce::String& why);

/** What the status says of the release keys the installation trusts (currentTrustRoot):
    trustRootLine at the installation's now, or unreadableKeysLine of why they cannot be read. */
juce::String releaseKeysLine (const Installation& installation);
} // namespace nv
