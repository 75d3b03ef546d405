#pragma once

#include "release/Release.h"
#include "release/TrustRoot.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The largest signed release envelope accepted, in UTF-8 bytes. */
constexpr int maxEnvelopeBytes = 65535;

/** Parses service or metadata JSON. Throws "Invalid service metadata." unless the text is
    standard JSON as readStandardJson takes it and an object or an array; a member read from an
    array reads as missing. */
juce::var parseServiceJson (const juce::String& text);

/** How far ahead of the installer's clock an envelope's expiry may lie, in seconds: what a
    service signs expires within two hours. */
constexpr juce::int64 maxEnvelopeValiditySeconds = 7200;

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

/** What an envelope's signature is refused with when the key it names is not one the root lets
    sign it: retired, dropped or never listed. */
juce::String untrustedKeyMessage (const juce::String& keyId);

/** Checks a signed release envelope and returns the release it names, or throws the first
    failure: the size bound,
    the JSON form, the signature over the payload's exact UTF-8 bytes by a key the root trusts,
    the edition, the platform, the product and platform the payload names, the version and
    digest forms, and the envelope's expiry as told. An envelope that names its key ("key": its
    id) is checked with that key alone; one that names none, as installers before the chain of
    keys wrote them, with each key trusted in turn. With a checked expiry only the root's
    release keys are trusted; with an ignored one, for a stored receipt, its retired keys too. */
Release verifySignedRelease (const juce::String& envelope, const juce::String& edition, const juce::String& platform,
                             Expiry expiry, const TrustRoot& root);

/** The payload of the release's signed envelope, as parseServiceJson reads it. The release
    verified when it was made, so its payload is the vendor's own. */
juce::var signedPayload (const Release& release);

/** The package's size in bytes as the signed payload gives it, or 0 where it gives none, as in
    envelopes signed before sizes were. */
juce::int64 signedPackageSize (const Release& release);
} // namespace nv
