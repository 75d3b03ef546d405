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

/** Whether a verification holds an envelope to its expiry, and at which moment. */
struct Expiry
{
    /** Valid only while now < expires <= now + 7200, now in whole seconds since 1970: a release
        about to be looked up or installed. */
    static Expiry checkedAt (juce::int64 now) { return { true, now }; }

    /** Valid whatever its expiry says: a stored receipt, which outlives its release's expiry. */
    static Expiry ignored() { return { false, 0 }; }

    bool checked;
    juce::int64 now;
};

/** Checks a signed release envelope and returns the release it names, or throws the first
    failure: the size bound, the JSON form, the signature over the payload's exact UTF-8 bytes
    under publicKey, the edition, the platform, the product and platform the payload names, the
    version and digest forms, and the expiry as told. */
Release verifySignedRelease (const juce::String& envelope, const juce::String& edition, const juce::String& platform,
                             Expiry expiry, const juce::String& publicKey);
} // namespace nv
