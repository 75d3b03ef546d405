#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "release/TrustRoot.h"

namespace nv
{
/** The most roots one update check accepts: a service that offers more is cut off, and the
    next check goes on from the last root accepted. */
constexpr int maxRootsPerWalk = 32;

/** The state folder's file in which installers before roots were kept one a file held the newest
    root they accepted. */
juce::File storedRootFile (const juce::File& stateFolder);

/** The state folder's file that keeps the root of that version once the installation accepted
    it: "roots/" + version + ".json". */
juce::File storedRootFile (const juce::File& stateFolder, int version);

/** The root the build names: its root document, or its release key alone as root version 0.
    Throws "Invalid trust root." when the build's document is not a root signed by a threshold
    of its own keys. */
TrustRoot builtInRoot (const Installation& installation);

/** The newest root the installation trusts, without asking the service: the newest root kept in
    the state folder (or in the file of earlier installers) when it is newer than the built-in
    root, else the built-in root. Throws "Cannot read the release keys this installer trusts: " +
    the file's path when that newest root cannot be read whole, or is not a root of its file's
    version signed by a threshold of its own keys: an older one is never trusted in its place. A
    build without a root document reads nothing. */
TrustRoot currentTrustRoot (const Installation& installation);

/** Brings the installation's root up to date, as every update check does before it trusts an
    envelope: asks the service for root N+1 ("/api/tessary/roots/" + N+1 + ".json") while it has
    one (until it answers 404), accepts each as acceptNextRoot does and keeps it durably in a file
    of its own in the state folder before asking for the next, unless another installer kept it
    or a later one meanwhile: the newest root kept never goes back, however two checks
    interleave. A newest kept root that cannot be read is fetched and accepted again from the
    newest one below it; until then this throws what currentTrustRoot throws. Returns the newest root. Throws the first failure
    (that of currentTrustRoot, of the transport, of acceptNextRoot, of the state folder, or
    "Release keys not updated: the service offers more than 32 new roots at once.", which a later
    check gets past) with the last root accepted stored. A root of version 0 never rotates: it is
    returned without a request. */
TrustRoot updateTrustRoot (const Installation& installation, const Cancellation& cancellation = Cancellation());
} // namespace nv
