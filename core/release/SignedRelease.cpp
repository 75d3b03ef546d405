#include "release/SignedRelease.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "base/Utf8.h"
#include "release/Ed25519.h"
#include "release/Version.h"

namespace nv
{
namespace
{
constexpr juce::int64 maxValiditySeconds = 7200;

// JUCE's JSON parser descends once per nesting level: 64 KiB of "[" would overflow a thread's
// stack. No document of the service or of the installer's state nests deeper than a few levels.
constexpr int maxJsonNesting = 64;

// It also reads every number's digits into a 64-bit integer first, which overflows (undefined
// behaviour) past 18 digits, and an exponent's digits into a 32-bit one. No number of the
// installer's documents comes near either bound, and a double's exponent needs three digits.
constexpr int maxJsonDigits = 18;
constexpr int maxJsonExponentDigits = 4;

/** Counts nesting and digit runs as JUCE's reader will see them: brackets and digits inside a
    string do not count, and the reader takes strings in double or in single quotes, with a
    backslash escaping the next character. Where the two could disagree the reader fails at the
    string, before going deeper. After a minus sign the reader takes whatever comes next as a
    number's first digit, even a quote, so anything but a digit there is refused. */
bool withinReaderLimits (const juce::String& text)
{
    int depth = 0, digits = 0;
    bool inExponent = false, afterMinus = false;
    juce::juce_wchar quote = 0, previous = 0, beforePrevious = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto isDigit = quote == 0 && c >= '0' && c <= '9';

        if (afterMinus && ! juce::CharacterFunctions::isWhitespace (c))
        {
            if (! isDigit)
                return false;

            afterMinus = false;
        }

        if (isDigit && digits == 0)
            inExponent = previous == 'e' || previous == 'E'
                         || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));

        digits = isDigit ? digits + 1 : 0;
        beforePrevious = previous;
        previous = c;

        if (digits > (inExponent ? maxJsonExponentDigits : maxJsonDigits))
            return false;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if ((++p).isEmpty())
                    break;
            }
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '-')
            afterMinus = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    // A minus at the very end would have the reader take the end itself as a digit and read on
    // past it, into whatever bytes the text was made from.
    return ! afterMinus;
}

juce::String textMember (const juce::var& object, const char* name)
{
    return object.getProperty (name, {}).toString();
}
} // namespace

juce::var parseServiceJson (const juce::String& text)
{
    requireThat (isWellFormedUtf8 (text) && withinReaderLimits (text), "Invalid service metadata.");

    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);
    requireThat (result.wasOk() && (parsed.isObject() || parsed.isArray()), "Invalid service metadata.");
    return parsed;
}

Release verifySignedRelease (const juce::String& envelope, const juce::String& edition, const juce::String& platform,
                             juce::int64 now, bool enforceExpiry, const juce::String& publicKey)
{
    requireThat (envelope.getNumBytesAsUTF8() <= (size_t) maxEnvelopeBytes, "Update metadata is too large.");

    const auto document = parseServiceJson (envelope);
    const auto payloadText = textMember (document, "payload");
    const auto signatureText = textMember (document, "signature");

    requireThat (isLowerHex (signatureText, 128) && isLowerHex (publicKey, 64), "Invalid update signature.");

    juce::MemoryBlock signature, key;
    signature.loadFromHexString (signatureText);
    key.loadFromHexString (publicKey);
    requireThat (isValidEd25519Signature (static_cast<const uint8_t*> (signature.getData()), payloadText.toRawUTF8(),
                                          payloadText.getNumBytesAsUTF8(), static_cast<const uint8_t*> (key.getData())),
                 "Update signature verification failed.");

    const auto payload = parseServiceJson (payloadText);
    Release release { textMember (payload, "version"), textMember (payload, "sha256"), edition, platform, envelope };

    requireThat (edition == "Free" || edition == "Premium", "Invalid edition.");
    requireThat (platform == "macos-universal" || platform == "windows-x64", "Unsupported platform.");
    requireThat (textMember (payload, "product") == productId (edition) && textMember (payload, "platform") == platform,
                 "Update is for another product or platform.");
    requireThat (parseVersion (release.version.toStdString()).valid && isLowerHex (release.sha256, 64),
                 "Invalid release identity.");

    if (enforceExpiry)
    {
        const auto expires = (juce::int64) payload.getProperty ("expires", 0);
        requireThat (now < expires && expires <= now + maxValiditySeconds,
                     "Update metadata expired. Check your clock and try again.");
    }

    return release;
}
} // namespace nv
