#include "ReleaseSigning.h"
#include "base/Failure.h"
#include "fixtures/TestKey.h"
#include "release/SignedRelease.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using nv::test::signedEnvelope;
using nv::test::testPublicKey;

constexpr juce::int64 now = 1800000000;
const juce::String digest = juce::String::repeatedString ("0123456789abcdef", 4);

/** A payload with the given members; an empty text leaves a member out. */
juce::String payload (const juce::String& product = "tessary-free", const juce::String& platform = "windows-x64",
                      const juce::String& version = "1.4.0", const juce::String& sha256 = digest,
                      const juce::String& expires = juce::String (now + 3600))
{
    juce::StringArray members;
    const auto add = [&] (const char* name, const juce::String& value, bool quoted)
    {
        if (value.isNotEmpty())
            members.add (juce::String ("\"") + name + "\": " + (quoted ? value.quoted() : value));
    };
    add ("product", product, true);
    add ("platform", platform, true);
    add ("version", version, true);
    add ("sha256", sha256, true);
    add ("expires", expires, false);
    return "{" + members.joinIntoString (", ") + "}";
}

/** The envelope with an extra leading member that makes it exactly size UTF-8 bytes long. */
juce::String paddedTo (const juce::String& envelope, size_t size)
{
    const juce::String opening = "{\"padding\": \"\", ";
    const auto missing = size - envelope.getNumBytesAsUTF8() - (opening.length() - 1);
    return "{\"padding\": \"" + juce::String::repeatedString ("x", (int) missing) + "\", " + envelope.substring (1);
}

juce::String withSignature (const juce::String& payloadText, const juce::String& signature)
{
    return nv::vendor::signedEnvelope (payloadText, signature);
}

juce::String signatureOf (const juce::String& payloadText)
{
    return nv::vendor::signatureHex (nv::test::testSeed(), payloadText);
}

struct EnvelopeCase
{
    const char* name;
    std::function<juce::String()> envelope;
    const char* expected;
    juce::String edition = "Free";
    juce::String platform = "windows-x64";
    juce::int64 clock = now;
    bool enforceExpiry = true;
    juce::String key = testPublicKey;
};

std::ostream& operator<< (std::ostream& out, const EnvelopeCase& row)
{
    return out << row.name;
}

class Envelope : public testing::TestWithParam<EnvelopeCase>
{
};

TEST_P (Envelope, VerifiesToTheExpectedOutcome)
{
    const auto& row = GetParam();
    juce::String outcome = "ok";

    try
    {
        nv::verifySignedRelease (row.envelope(), row.edition, row.platform, row.clock, row.enforceExpiry, row.key);
    }
    catch (const nv::Failure& failure)
    {
        outcome = failure.what();
    }

    EXPECT_EQ (outcome, juce::String (row.expected));
}

const char* const tooLarge = "Update metadata is too large.";
const char* const notJson = "Invalid service metadata.";
const char* const badSignatureForm = "Invalid update signature.";
const char* const badSignature = "Update signature verification failed.";
const char* const otherProduct = "Update is for another product or platform.";
const char* const badIdentity = "Invalid release identity.";
const char* const expired = "Update metadata expired. Check your clock and try again.";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, Envelope,
    testing::Values (
        EnvelopeCase { "signed", [] { return signedEnvelope (payload()); }, "ok" },
        EnvelopeCase { "exactly65535Bytes", [] { return paddedTo (signedEnvelope (payload()), 65535); }, "ok" },
        EnvelopeCase { "bytes65536", [] { return paddedTo (signedEnvelope (payload()), 65536); }, tooLarge },
        EnvelopeCase { "threeByteCharacters", [] { return juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")), 30000); }, tooLarge },
        EnvelopeCase { "notJson", [] { return juce::String ("{\"payload\": "); }, notJson },
        EnvelopeCase { "jsonString", [] { return juce::String ("\"text\""); }, notJson },
        EnvelopeCase { "jsonNumber", [] { return juce::String ("42"); }, notJson },
        EnvelopeCase { "deeplyNested", [] { return juce::String::repeatedString ("[", 65535); }, notJson },
        EnvelopeCase { "malformedUtf8AfterAnEscape", [] { return juce::MemoryBlock ("{\"a\": \"\\\xe2", 9).toString(); }, notJson },
        EnvelopeCase { "numberOf19Digits", [] { return juce::String ("{\"payload\": 2000000000000000000, \"signature\": \"\"}"); }, notJson },
        EnvelopeCase { "minusBeforeAQuote", [] { return "[-\"" + juce::String::repeatedString ("0", 30) + "\"]"; }, notJson },
        EnvelopeCase { "minusBeforeTheEnd", [] { return juce::MemoryBlock ("[-\0,\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8", 24).toString(); }, notJson },
        EnvelopeCase { "exponentOf10Digits", [] { return juce::String ("{\"payload\": 1e-7990000509, \"signature\": \"\"}"); }, notJson },
        EnvelopeCase { "nestingBehindSingleQuotedString", [] { return "{\"payload\":'\"',\"x\":" + juce::String::repeatedString ("[", 60000); }, notJson },
        EnvelopeCase { "jsonArray", [] { return juce::String ("[1, 2]"); }, badSignatureForm },
        EnvelopeCase { "signedPayloadIsNumber", [] { return signedEnvelope ("42"); }, notJson },
        EnvelopeCase { "signedPayloadIsArray", [] { return signedEnvelope ("[\"tessary-free\"]"); }, otherProduct },
        EnvelopeCase { "upperCaseSignature", [] { return withSignature (payload(), signatureOf (payload()).toUpperCase()); }, badSignatureForm },
        EnvelopeCase { "signature127", [] { return withSignature (payload(), signatureOf (payload()).dropLastCharacters (1)); }, badSignatureForm },
        EnvelopeCase { "signature129", [] { return withSignature (payload(), signatureOf (payload()) + "0"); }, badSignatureForm },
        EnvelopeCase { "noSignature", [] { return juce::String ("{\"payload\": \"{}\"}"); }, badSignatureForm },
        EnvelopeCase { "upperCaseKey", [] { return signedEnvelope (payload()); }, badSignatureForm, "Free", "windows-x64", now, true, juce::String (testPublicKey).toUpperCase() },
        EnvelopeCase { "reserialisedPayload", [] { return withSignature (payload().replace (", ", ","), signatureOf (payload())); }, badSignature },
        EnvelopeCase { "otherKey", [] { return signedEnvelope (payload()); }, badSignature, "Free", "windows-x64", now, true, "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a" },
        EnvelopeCase { "lowerCaseEdition", [] { return signedEnvelope (payload()); }, "Invalid edition.", "free" },
        EnvelopeCase { "unknownPlatform", [] { return signedEnvelope (payload ("tessary-free", "linux-x64")); }, "Unsupported platform.", "Free", "linux-x64" },
        EnvelopeCase { "otherEdition", [] { return signedEnvelope (payload ("tessary-premium")); }, otherProduct },
        EnvelopeCase { "otherPlatform", [] { return signedEnvelope (payload ("tessary-free", "macos-universal")); }, otherProduct },
        EnvelopeCase { "macRelease", [] { return signedEnvelope (payload ("tessary-premium", "macos-universal")); }, "ok", "Premium", "macos-universal" },
        EnvelopeCase { "upperCaseDigest", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest.toUpperCase())); }, badIdentity },
        EnvelopeCase { "twoNumberVersion", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.2")); }, badIdentity },
        EnvelopeCase { "expiresNow", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now))); }, expired },
        EnvelopeCase { "expiresNextSecond", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now + 1))); }, "ok" },
        EnvelopeCase { "expiresInTwoHours", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now + 7200))); }, "ok" },
        EnvelopeCase { "expiresTooFarAhead", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now + 7201))); }, expired },
        EnvelopeCase { "noExpiry", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, "")); }, expired },
        EnvelopeCase { "expiredYearsAgoUnenforced", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, "1000")); }, "ok", "Free", "windows-x64", 0, false },
        EnvelopeCase { "extraMembers", [] { return signedEnvelope (payload().replace ("{", "{\"notes\": \"x\", ")).replaceSection (0, 1, "{\"mirror\": 1, "); }, "ok" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (SignedRelease, CarriesTheSignedIdentityAndTheWholeEnvelope)
{
    const auto envelope = signedEnvelope (payload ("tessary-premium", "windows-x64", "2.0.0-beta.3"));
    const auto release = nv::verifySignedRelease (envelope, "Premium", "windows-x64", now, true, testPublicKey);

    EXPECT_EQ (release.version, "2.0.0-beta.3");
    EXPECT_EQ (release.sha256, digest);
    EXPECT_EQ (release.edition, "Premium");
    EXPECT_EQ (release.platform, "windows-x64");
    EXPECT_EQ (release.signedMetadata, envelope);
}

TEST (ParseServiceJson, AcceptsObjectsAndArraysOnly)
{
    EXPECT_TRUE (nv::parseServiceJson ("{\"a\": 1}").isObject());
    EXPECT_TRUE (nv::parseServiceJson ("[]").isArray());

    for (const char* text : { "", "true", "null", "1.5", "\"x\"", "{", "{\"a\": }" })
        EXPECT_THROW (nv::parseServiceJson (text), nv::Failure) << text;
}

TEST (ParseServiceJson, RefusesNestingThatWouldExhaustTheStack)
{
    const auto nested = [] (int levels)
    { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    EXPECT_TRUE (nv::parseServiceJson (nested (64)).isArray());
    EXPECT_THROW (nv::parseServiceJson (nested (65)), nv::Failure);
    EXPECT_THROW (nv::parseServiceJson (juce::String::repeatedString ("{\"a\":", 30000)), nv::Failure);

    const auto bracketsInText = "{\"a\": \"" + juce::String::repeatedString ("[{", 500) + "\\\"]\"}";
    EXPECT_EQ (nv::parseServiceJson (bracketsInText)["a"].toString().length(), 1002);

    // JUCE's reader also takes single-quoted strings: a double quote inside one opens nothing.
    const auto singleQuoted = "{\"a\": '\"\\'" + juce::String::repeatedString ("[", 500) + "', \"b\": [1]}";
    EXPECT_EQ (nv::parseServiceJson (singleQuoted)["a"].toString().length(), 502);
    const auto numbers = nv::parseServiceJson ("[999999999999999999, \"12345678901234567890\", 2.5e-300, 1E+12, - 7]");
    EXPECT_EQ ((juce::int64) numbers[0], 999999999999999999LL);
    EXPECT_EQ ((double) numbers[3], 1e12);
    EXPECT_THROW (nv::parseServiceJson ("{\"a\": '\"', \"b\": " + nested (65) + "}"), nv::Failure);
}
} // namespace
