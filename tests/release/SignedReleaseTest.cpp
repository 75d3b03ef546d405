/*
 * Checks how a signed release envelope is verified and how strictly service JSON is read. Small
 * builders make a payload, sign its exact text with the test key and wrap it, and table rows alter
 * one stage at a time: size, JSON form, signature form, key, product, identity or expiry. Each row
 * runs through verifySignedRelease, and its failure text is compared with the expected one. The
 * later tests look at the fields of an accepted release, then call parseServiceJson directly with
 * documents it must refuse or read into exact var types.
 */
#include "ReleaseSigning.h"
#include "base/Failure.h"
#include "fixtures/FailureOf.h"
#include "fixtures/TestKey.h"
#include "release/SignedRelease.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using nv::test::signedEnvelope;
using nv::test::testPublicKey;

// A fixed clock handed to nv::Expiry::checkedAt, so the expiry rows give the same result whatever
// the machine's own time is.
constexpr juce::int64 now = 1800000000;
// Sixteen characters four times over give 64 lower-case hexadecimal digits. The case matters: the
// same digest in upper case is refused as an invalid release identity.
const juce::String digest = juce::String::repeatedString ("0123456789abcdef", 4);

/** A payload with the given members; an empty text leaves a member out. */
juce::String payload (const juce::String& product = "tessary-free", const juce::String& platform = "windows-x64",
                      const juce::String& version = "1.4.0", const juce::String& sha256 = digest,
                      const juce::String& expires = juce::String (now + 3600))
{
    juce::StringArray members;
    const auto add = [&] (const char* name, const juce::String& value, bool quoted)
    {
        // Passing "" for expires, as the noExpiry row does, ends the object after sha256 with no
        // stray comma, because the separators are added only when the members are joined.
        if (value.isNotEmpty())
            members.add (juce::String ("\"") + name + "\": " + (quoted ? value.quoted() : value));
    };
    add ("product", product, true);
    add ("platform", platform, true);
    add ("version", version, true);
    add ("sha256", sha256, true);
    // Left unquoted so that the text lands in the JSON as it is: 1800003600 becomes a number,
    // 1e300 a double, and a row that wants a string passes text it has quoted itself.
    add ("expires", expires, false);
    return "{" + members.joinIntoString (", ") + "}";
}

/** The envelope with an extra leading member that makes it exactly size UTF-8 bytes long. */
juce::String paddedTo (const juce::String& envelope, size_t size)
{
    // The opening is 16 bytes, but the envelope gives up its own leading brace, so the wrapping
    // adds 15. For a 400-byte envelope and a size of 65535, 65535 - 400 - 15 = 65120 fill
    // characters are needed, and 16 + 65120 + 399 is 65535 again. The size must be at least 15
    // bytes more than the envelope, since the subtraction is unsigned, and the envelope must start
    // with its brace.
    const juce::String opening = "{\"padding\": \"\", ";
    const auto missing = size - envelope.getNumBytesAsUTF8() - (opening.length() - 1);
    return "{\"padding\": \"" + juce::String::repeatedString ("x", (int) missing) + "\", " + envelope.substring (1);
}

// Pairs a payload with whatever signature text it is given, matching or not, while still naming
// the test key. Rows use it to spoil the signature alone.
juce::String withSignature (const juce::String& payloadText, const juce::String& signature)
{
    return nv::vendor::signedEnvelope (payloadText, nv::keyIdOf (testPublicKey), signature);
}

// Signs the text as it stands, so a change of a single space in the payload afterwards makes the
// signature fail.
juce::String signatureOf (const juce::String& payloadText)
{
    return nv::vendor::signatureHex (nv::test::testSeed(), payloadText);
}

/** The payload over several lines, as JUCE's writer lays an object out. */
juce::String multiLinePayload()
{
    // Plain text replacement is enough because the default payload has one pair of braces and has
    // a comma followed by a space only between members.
    return payload().replace ("{", "{\n  ").replace (", ", ",\n  ").replace ("}", "\n}");
}

/** A signed envelope whose payload string escapes only quotes and backslashes, leaving a line
    feed in it as it is, as a careless service would send it. */
juce::String rawEnvelope (const juce::String& payloadText)
{
    // Backslashes are doubled first. In the other order, the backslash put before each quote would
    // itself be doubled, and the quote would then end the JSON string early.
    const auto escaped = payloadText.replace ("\\", "\\\\").replace ("\"", "\\\"");
    // The signature covers the unescaped payload, which is what a reader gets back after parsing.
    // No key is named here, so rows also use this to test envelopes that leave the key out.
    return "{\"payload\": \"" + escaped + "\", \"signature\": \"" + signatureOf (payloadText) + "\"}";
}

// One row of the table. The members after expected default to a Free release on windows-x64
// checked against the test key, so a row spells them out only as far as the last one it changes;
// their order is therefore part of how the rows are written.
struct EnvelopeCase
{
    const char* name;
    // A function rather than a text, so that an envelope is built and signed when its own test
    // runs and not while the table is being set up.
    std::function<juce::String()> envelope;
    // Only a pointer is kept, so the text must outlive the tests: a literal or an object at
    // namespace scope.
    const char* expected;
    juce::String edition = "Free";
    juce::String platform = "windows-x64";
    nv::Expiry expiry = nv::Expiry::checkedAt (now);
    juce::String key = testPublicKey;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the bytes of the struct.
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
    const auto outcome = nv::test::failureOf (
        [&] {
            nv::verifySignedRelease (row.envelope(), row.edition, row.platform, row.expiry,
                                     nv::singleKeyRoot (row.key));
        });

    // A call that throws nothing is reported as "no failure"; it is shortened to "ok" to keep the
    // table readable. Other outcomes are compared word for word, so rewording a message in the
    // verifier means changing it here too.
    EXPECT_EQ (outcome == "no failure" ? juce::String ("ok") : outcome, juce::String (row.expected));
}

// The limit is counted in UTF-8 bytes, not characters: 65535 bytes pass and 65536 do not. The
// threeByteCharacters row has only 30000 characters, but at three bytes each they make 90000
// bytes.
const char* const tooLarge = "Update metadata is too large.";
// Expected at two levels: for an envelope that does not parse, and for a correctly signed payload
// that is itself no object or array, such as 42.
const char* const notJson = "Invalid service metadata.";
// Covers form alone, before any signature is computed: 127 or 129 digits instead of 128,
// upper-case digits in the signature, key name or trusted key, a key name that is a number, and an
// envelope without a signature, including a JSON array.
const char* const badSignatureForm = "Invalid update signature.";
// The reserialisedPayload row gets this by dropping the spaces after commas: the JSON means the
// same, but the signed bytes differ.
const char* const badSignature = "Update signature verification failed.";
// Kept as a std::string at namespace scope because the otherKey row stores its c_str() pointer,
// which must stay valid until the tests have run.
const auto untrustedTestKey = nv::untrustedKeyMessage (nv::keyIdOf (testPublicKey)).toStdString();
// A well-formed key other than the one that signs. An envelope naming the test key is then refused
// as signed by an untrusted key, while one that names no key gets as far as the signature check
// and fails there.
const char* const otherKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Also the answer for a signed payload that is an array: it parses, but has no product member to
// match.
const char* const otherProduct = "Update is for another product or platform.";
const char* const badIdentity = "Invalid release identity.";
// The message serves both ends of the window. With now at 1800000000, expiry times from 1800000001
// to 1800007200 are accepted; 1800000000 has already expired and 1800007201 is too far ahead. A
// missing expiry, a double or a quoted number gives the same message, even where its value would
// fall inside the window.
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
        EnvelopeCase { "integerBeyond64Bits", [] { return juce::String ("{\"payload\": 20000000000000000000, \"signature\": \"\"}"); }, notJson },
        EnvelopeCase { "minusBeforeAQuote", [] { return "[-\"" + juce::String::repeatedString ("0", 30) + "\"]"; }, notJson },
        EnvelopeCase { "minusBeforeTheEnd", [] { return juce::MemoryBlock ("[-\0,\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8\xb8", 24).toString(); }, notJson },
        EnvelopeCase { "numberBeyondADouble", [] { return juce::String ("{\"payload\": 1e400, \"signature\": \"\"}"); }, notJson },
        EnvelopeCase { "rawLineFeedInThePayloadString", [] { return rawEnvelope (multiLinePayload()); }, notJson },
        EnvelopeCase { "escapedLineFeedInThePayloadString", [] { return signedEnvelope (multiLinePayload()); }, "ok" },
        EnvelopeCase { "nestingBehindSingleQuotedString", [] { return "{\"payload\":'\"',\"x\":" + juce::String::repeatedString ("[", 60000); }, notJson },
        EnvelopeCase { "jsonArray", [] { return juce::String ("[1, 2]"); }, badSignatureForm },
        EnvelopeCase { "signedPayloadIsNumber", [] { return signedEnvelope ("42"); }, notJson },
        EnvelopeCase { "signedPayloadIsArray", [] { return signedEnvelope ("[\"tessary-free\"]"); }, otherProduct },
        EnvelopeCase { "upperCaseSignature", [] { return withSignature (payload(), signatureOf (payload()).toUpperCase()); }, badSignatureForm },
        EnvelopeCase { "signature127", [] { return withSignature (payload(), signatureOf (payload()).dropLastCharacters (1)); }, badSignatureForm },
        EnvelopeCase { "signature129", [] { return withSignature (payload(), signatureOf (payload()) + "0"); }, badSignatureForm },
        EnvelopeCase { "noSignature", [] { return juce::String ("{\"payload\": \"{}\"}"); }, badSignatureForm },
        EnvelopeCase { "upperCaseKey", [] { return signedEnvelope (payload()); }, badSignatureForm, "Free", "windows-x64", nv::Expiry::checkedAt (now), juce::String (testPublicKey).toUpperCase() },
        EnvelopeCase { "reserialisedPayload", [] { return withSignature (payload().replace (", ", ","), signatureOf (payload())); }, badSignature },
        EnvelopeCase { "otherKey", [] { return signedEnvelope (payload()); }, untrustedTestKey.c_str(), "Free", "windows-x64", nv::Expiry::checkedAt (now), otherKey },
        EnvelopeCase { "otherKeyNamingNone", [] { return rawEnvelope (payload()); }, badSignature, "Free", "windows-x64", nv::Expiry::checkedAt (now), otherKey },
        EnvelopeCase { "namingNoKey", [] { return rawEnvelope (payload()); }, "ok" },
        EnvelopeCase { "keyNamedInUpperCase", [] { return signedEnvelope (payload()).replace (nv::keyIdOf (testPublicKey), nv::keyIdOf (testPublicKey).toUpperCase()); }, badSignatureForm },
        EnvelopeCase { "keyNamedByNumber", [] { return signedEnvelope (payload()).replace (nv::keyIdOf (testPublicKey).quoted(), "12"); }, badSignatureForm },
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
        EnvelopeCase { "expiresAsHugeDouble", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, "1e300")); }, expired },
        EnvelopeCase { "expiresAsDouble", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now + 3600) + ".0")); }, expired },
        EnvelopeCase { "expiresAsText", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, juce::String (now + 3600).quoted())); }, expired },
        EnvelopeCase { "expiredYearsAgoUnenforced", [] { return signedEnvelope (payload ("tessary-free", "windows-x64", "1.4.0", digest, "1000")); }, "ok", "Free", "windows-x64", nv::Expiry::ignored() },
        EnvelopeCase { "extraMembers", [] { return signedEnvelope (payload().replace ("{", "{\"notes\": \"x\", ")).replaceSection (0, 1, "{\"mirror\": 1, "); }, "ok" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (SignedRelease, CarriesTheSignedIdentityAndTheWholeEnvelope)
{
    // A pre-release version is used here to show that the identity check accepts the suffix and
    // hands it on unchanged.
    const auto envelope = signedEnvelope (payload ("tessary-premium", "windows-x64", "2.0.0-beta.3"));
    const auto release = nv::verifySignedRelease (envelope, "Premium", "windows-x64", nv::Expiry::checkedAt (now),
                                                  nv::singleKeyRoot (testPublicKey));

    EXPECT_EQ (release.version, "2.0.0-beta.3");
    EXPECT_EQ (release.sha256, digest);
    EXPECT_EQ (release.edition, "Premium");
    EXPECT_EQ (release.platform, "windows-x64");
    // The text kept is the envelope exactly as received, signature included, not just the payload
    // or a rewritten form.
    EXPECT_EQ (release.signedMetadata, envelope);
}

TEST (ParseServiceJson, AcceptsObjectsAndArraysOnly)
{
    EXPECT_TRUE (nv::parseServiceJson ("{\"a\": 1}").isObject());
    EXPECT_TRUE (nv::parseServiceJson ("[]").isArray());

    // Complete JSON values such as true or 1.5 are refused along with broken text, because callers
    // go on to read members. An empty document throws too, rather than giving an empty var.
    for (const char* text : { "", "true", "null", "1.5", "\"x\"", "{", "{\"a\": }" })
        EXPECT_THROW (nv::parseServiceJson (text), nv::Failure) << text;
}

// Everything that is not standard JSON, and what a var cannot hold as written, is refused
// before any member is read.
TEST (ParseServiceJson, RefusesEveryFormThatIsNotStandardJson)
{
    const auto nested = [] (int levels)
    { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };

    const std::pair<const char*, juce::String> refused[] = {
        { "single quotes", "{'a': 1}" },
        { "a single-quoted string", "{\"a\": 'x'}" },
        { "a raw line feed in a string", "{\"a\": \"x\ny\"}" },
        { "a raw tab in a string", "{\"a\": \"x\ty\"}" },
        { "a raw control character in a string", "{\"a\": \"x\x01y\"}" },
        { "a zero character escaped", "{\"a\": \"x\\u0000y\"}" },
        { "JUCE's bell escape", "{\"a\": \"\\a\"}" },
        { "a lone surrogate", "{\"a\": \"\\ud800\"}" },
        { "NaN", "{\"a\": NaN}" },
        { "Infinity", "{\"a\": Infinity}" },
        { "a leading zero", "{\"a\": 01}" },
        { "a leading plus", "{\"a\": +1}" },
        { "a bare fraction", "{\"a\": .5}" },
        { "a hexadecimal number", "{\"a\": 0x10}" },
        { "an integer beyond 64 bits", "{\"a\": 9223372036854775808}" },
        { "a number beyond a double", "{\"a\": -1e309}" },
        { "nesting of 65 levels", nested (65) },
        { "30000 open objects", juce::String::repeatedString ("{\"a\":", 30000) },
        { "a byte-order mark", juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf{}")) },
        { "a member twice", "{\"a\": 1, \"b\": 2, \"a\": 3}" },
        { "a member twice, once escaped", "{\"a\": 1, \"\\u0061\": 2}" },
        { "an empty member name", "{\"\": 1}" },
        { "a trailing comma", "[1, 2,]" },
        { "a comment", "{} // note" },
        { "text after the document", "{} {}" },
        { "a truncated document", "{\"a\": [1, 2" },
        { "malformed UTF-8 in a string", juce::MemoryBlock ("{\"a\": \"\xc3\"}", 10).toString() },
    };

    // The init-capture gives the text a name of its own because C++17 does not let a lambda
    // capture a structured binding directly.
    for (const auto& [form, text] : refused)
        EXPECT_EQ (nv::test::failureOf ([&document = text] { nv::parseServiceJson (document); }),
                   "Invalid service metadata.")
            << form;
}

TEST (ParseServiceJson, ReadsStandardJsonIntoTheVarsJuceWouldMake)
{
    // The deepest nesting accepted; one more level is refused in the test above.
    EXPECT_TRUE (nv::parseServiceJson (juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64))
                     .isArray());

    // The line ends, spaces and tab around the tokens are the whitespace JSON allows. The text
    // member spells its non-ASCII characters as escapes and the raw member has them as UTF-8
    // bytes, so both ways can be compared.
    const auto document = nv::parseServiceJson (juce::CharPointer_UTF8 (
        "\r\n{ \"int\": -2147483648, \"int64\": 9223372036854775807, \"double\": 2.5e-3,\t\"text\": "
        "\"caf\\u00e9 \\ud83c\\udfb9 \\\" \\n\", \"raw\": \"caf\xc3\xa9 \xf0\x9f\x8e\xb9\", \"list\": [true, null, {}] "
        "}\n"));
    // The smallest 32-bit value must still become an int var, and the largest 64-bit value below
    // an int64 var, not a double, which could not hold it exactly.
    EXPECT_TRUE (document["int"].isInt());
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ ((int) document["int"], -2147483647 - 1);
    EXPECT_TRUE (document["int64"].isInt64());
    EXPECT_EQ ((juce::int64) document["int64"], 9223372036854775807LL);
    EXPECT_TRUE (document["double"].isDouble());
    // An exact comparison on purpose: the reader must round the decimal text to the same double as
    // the compiler does.
    EXPECT_EQ ((double) document["double"], 2.5e-3);

    // An escaped character beyond the 16-bit range is one code point, as the same character
    // written raw: the text the service signed comes back byte for byte.
    EXPECT_EQ (document["text"].toString(),
               juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9 \" \n")));
    EXPECT_EQ (document["raw"].toString(), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9")));
    EXPECT_TRUE ((bool) document["list"][0]);
    EXPECT_TRUE (document["list"][1].isVoid());
    EXPECT_TRUE (document["list"][2].isObject());
    // Index 5 is the sixth and last member written, so the order of the document was kept and
    // nothing was added or dropped.
    EXPECT_EQ (document.getDynamicObject()->getProperties().getName (5).toString(), "list")
        << "members keep their order";
}
} // namespace
