#pragma once

#include "Commands.h"

namespace nv::cli
{
/** Brings every edition with a receipt to the newest release of the channel it follows, in this
    machine's turn of a rollout, one after the other, as the install command would, and goes on
    after an edition that fails: its message on standard error, and for a receipt that does not
    count, why and the repair to run. Reports "Nothing is installed by this installer." when no
    edition has a receipt, and each edition under "editions" ({"edition", "version", "upToDate"}
    or {"edition", "failure"}). Returns the worst of the editions' exit codes: 1 over 3 over 0. A
    stop ends it with what it had already installed in the message. */
int update (const Run& run);
} // namespace nv::cli
