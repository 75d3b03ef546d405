#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "release/TrustRoot.h"

namespace nv
{
/** The most roots one update check accepts: a service that offers more is cut off, and the
    next check goes on from the last root accepted. */
constexpr int maxRootsPerWalk = 32;

/** Brings the installation's root up to date, as every update check does before it trusts an
    envelope: from the newest root of the kept chain, asks the service for root N+1
    ("/api/tessary/roots/" + N+1 + ".json") while it has one (until it answers 404), accepts each
    as acceptNextRoot does and keeps it durably in a file of its own in the state folder before
    asking for the next, unless another installer kept it or a later one meanwhile: the newest
    root kept never goes back, however two checks interleave. What is kept beyond the chain and
    does not follow from it (damaged, however many files, or put there by someone else) is
    fetched and accepted again in its turn, and kept in its place: nothing is trusted until the
    walk has reached KeptChain::mustReach. A service that offers no root up to there, which no
    longer has a root the machine kept, leaves it refusing: this then throws what
    currentTrustRoot throws, then which root was kept, that the service offers none after the
    newest held, and that nothing installs until support restores or removes that file. A file
    of earlier installers in which no version can be read is deleted once the walk has reached
    the service's newest root and the one after the built-in root: the machine then trusts what
    a fresh installer would. Returns the newest root. Throws the first
    failure (that of currentTrustRoot, of the transport, of acceptNextRoot, of the state folder,
    "Cannot write installer state. A folder stands where root " + N + " is kept: " + its path +
    ". Nothing can be installed until support removes it; uninstall still works.", or "Release
    keys not updated: the service offers more than 32 new roots at once.", which a later check
    gets past) with the last root accepted stored. A root of version 0 never rotates:
    it is returned without a request. */
TrustRoot updateTrustRoot (const Installation& installation, const Cancellation& cancellation = Cancellation());
} // namespace nv
