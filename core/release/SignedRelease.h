#pragma once

#include "release/Release.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The largest signed release envelope accepted, in UTF-8 bytes. */
constexpr int maxEnvelopeBytes = 65535;

/** Parses service or metadata JSON. Throws "Invalid service metadata." unless the text is
    standard JSON as readStandardJson takes it and an object or an array; a member read from an
    array reads as missing. */
juce::var parseServiceJson (const juce::String& text);

/** Checks a signed release envelope and returns the release it names, or throws the first
    failure: the size bound, the JSON form, the signature over the payload's exact UTF-8 bytes
    under publicKey, the edition, the platform, the product and platform the payload names, the
    version and digest forms, and, when enforceExpiry is set, that now < expires <= now + 7200.
    now is in whole seconds since 1970. */
Release verifySignedRelease (const juce::String& envelope, const juce::String& edition, const juce::String& platform,
                             juce::int64 now, bool enforceExpiry, const juce::String& publicKey);
} // namespace nv
