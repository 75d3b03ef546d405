#pragma once

#include "base/Installation.h"
#include "package/PackageIndex.h"
#include "release/Release.h"
#include "release/TrustRoot.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** A release as one run trusts it: the envelope looked up, verified once against the root the
    run read, and what the signed payload of the release to install says of its package, read
    once. The run's later questions are asked of this value; Release itself keeps only what
    receipts and journals store. */
struct TrustedRelease
{
    /** The release looked up, whose envelope must stay current while the run lasts. */
    Release offered;
    /** What the run installs: the offered release, or under an expired root the receipt's own
        (releaseToInstall), whose payload the staging follows. */
    Release release;
    TrustRoot root;
    /** When the offered envelope expires, in seconds since 1970. */
    juce::int64 expires = 0;
    /** The package's size as the release's payload signs it, 0 where it signs none, and the
        index that lets its files be fetched alone, where the payload gives all of it. */
    juce::int64 packageSize = 0;
    std::optional<PackageIndex> index;
};

/** Verifies the release looked up for one run: verifySignedRelease against the root
    currentTrustRoot reads, its expiry checked by the installation's clock, then
    releaseToInstall; the release to install keeps how the lookup chose the offered one. Throws
    their failures. */
TrustedRelease trustRelease (const Installation& installation, const Release& offered);

/** Throws what trustRelease would throw now: "Update metadata expired. Check your clock and try
    again." once the envelope has expired, and what releaseToInstall throws once the root has. A
    lookup and its install may lie far apart, and a download takes time. The stored roots are
    read again only where one newer than the run's has been kept meanwhile (by another
    installer's check): the envelope is then verified again against the root now held, whose
    keys may no longer include the one that signed it. */
void requireStillCurrent (const Installation& installation, const TrustedRelease& trusted);
} // namespace nv
