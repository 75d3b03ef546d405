#include "package/TrustedRelease.h"

#include "base/Failure.h"
#include "release/EditionRules.h"
#include "release/KeptRoots.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"

namespace nv
{
TrustedRelease trustRelease (const Installation& installation, const Release& offered)
{
    auto root = currentTrustRoot (installation);
    verifySignedRelease (offered.signedMetadata, offered.edition, offered.platform,
                         Expiry::checkedAt (installation.now()), root);
    auto release = releaseToInstall (offered, installation, root);
    // The receipt's release under an expired root is the offered one's version and digest: its
    // package is fetched as the offered release's would be.
    release.choice = offered.choice;
    release.fromRollout = offered.fromRollout;
    const auto payload = signedPayloadOf (release);
    const auto expires = release.signedMetadata == offered.signedMetadata ? signedExpiryIn (payload)
                                                                          : signedExpiryIn (signedPayloadOf (offered));
    return { offered, release, std::move (root), expires, packageSizeIn (payload), packageIndexIn (payload) };
}

void requireStillCurrent (const Installation& installation, const TrustedRelease& trusted)
{
    // Another installer's check may have kept a newer root meanwhile, which may no longer trust
    // the key that signed the release: dropping a key is how a leaked one is dealt with. Only
    // then is the envelope verified again, against the root now held.
    if (trusted.root.version > 0 && storedRootFile (installation.stateFolder, trusted.root.version + 1).exists())
    {
        trustRelease (installation, trusted.offered);
        return;
    }

    requireUnexpiredAt (trusted.expires, installation.now());
    releaseToInstall (trusted.offered, installation, trusted.root);
}
} // namespace nv
