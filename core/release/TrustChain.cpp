#include "release/TrustChain.h"

#include "base/Failure.h"

namespace nv
{
TrustRoot builtInRoot (const Installation& installation)
{
    if (installation.trustedRoot.isEmpty())
        return singleKeyRoot (installation.releasePublicKey);

    return readSelfSignedRoot (installation.trustedRoot);
}

TrustRoot currentTrustRoot (const Installation& installation)
{
    const auto root = builtInRoot (installation);

    if (root.version == 0)
        return root;

    // Going back to an older root would trust again every key a later root dropped: what is kept
    // beyond the chain and does not follow from it stops everything that trusts keys instead.
    auto kept = readKeptChain (installation.stateFolder, root);

    if (kept.broken.has_value())
        throw Failure (unreadableKeysMessage (*kept.broken));

    return std::move (kept.newest);
}
} // namespace nv
