#pragma once

namespace nv
{
/** Which releases of an edition an update check asks for: the stable ones, or betas as well. */
enum class ReleaseChannel
{
    stable,
    beta
};

/** How a lookup chooses among what the service offers. The defaults choose as installers that
    know neither channels nor rollouts do. */
struct ReleaseChoice
{
    ReleaseChannel channel = ReleaseChannel::stable;
    /** Whether a release that rolls out is taken at once, before this installer's turn: for an
        install or a repair of the edition that the person asked for by name. */
    bool rolloutAtOnce = false;
};
} // namespace nv
