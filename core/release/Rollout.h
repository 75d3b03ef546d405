#pragma once

#include "base/Installation.h"
#include "release/Release.h"
#include "release/ReleaseChoice.h"
#include "release/TrustRoot.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The release a lookup takes from the answer of an update check, whose own envelope verified
    as answered: that release, unless the answer's "rollout" member is text that verifies as a
    release of the same edition and platform under the same root, its expiry checked at now,
    which refuseUnderExpiredRoot lets in, which is newer than answered and whose payload asks for
    a rollout that rolloutWindowIn reads. The rollout's release is then taken, marked
    fromRollout, when the choice takes it at once, when the edition's counting receipt names a
    version not older than it (this installer is on it already, and must not be offered a
    downgrade), or when this installer's turn has come: now at or after rolloutStart and the
    fraction of rolloutPeriod that the rolloutTicket of the installation's state folder gives, a
    turn that never comes without a ticket before the period's end. Either release keeps the
    choice. Throws nothing: a service that sends a bad rollout gets the release it signs itself. */
Release releaseTakenFrom (const juce::String& answer, const Release& answered, const Installation& installation,
                          const TrustRoot& root, const ReleaseChoice& choice, juce::int64 now);
} // namespace nv
