#pragma once

#include "base/Installation.h"
#include "release/KeptRoots.h"
#include "release/TrustRoot.h"

namespace nv
{
/** The root the build names: its root document, or its release key alone as root version 0.
    Throws "Invalid trust root." when the build's document is not a root signed by a threshold
    of its own keys. */
TrustRoot builtInRoot (const Installation& installation);

/** The newest root the installation trusts, without asking the service: the newest root of the
    chain that the state folder keeps, checked from the built-in root on every call
    (readKeptChain), else the built-in root. Throws "Cannot read the release keys this installer
    trusts: " + the file's path while something kept beyond that chain does not follow from it
    (KeptChain::broken): an older root is never trusted in place of one kept, nor a kept one on its
    own signatures. A build without a root document reads nothing. */
TrustRoot currentTrustRoot (const Installation& installation);

} // namespace nv
