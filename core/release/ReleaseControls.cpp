#include "release/ReleaseControls.h"

#include "base/Utf8.h"
#include "release/SignedRelease.h"
#include "release/Version.h"

namespace nv
{
juce::String releaseNotesProblem (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxReleaseNotesBytes)
        return "Release notes take at most " + juce::String (maxReleaseNotesBytes) + " bytes.";

    if (! isWellFormedUtf8 (text))
        return "Release notes must be UTF-8 text.";

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        // C0 and C1 controls would steer a terminal that shows the notes, and the marks that
        // reorder text would show it other than it reads.
        if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e)
            || (c >= 0x2066 && c <= 0x2069))
            return "Release notes hold a control character: write plain text, lines ended by a line feed.";

        if (c == '<')
        {
            const auto next = *(p + 1);

            if (juce::CharacterFunctions::isLetter (next) || next == '/' || next == '!' || next == '?')
                return "Release notes hold what reads as an HTML tag: write plain text or Markdown's headings, "
                       "lists and emphasis.";
        }
    }

    return {};
}

juce::String releaseControlsProblem (const ReleaseControls& controls)
{
    if (const auto notes = releaseNotesProblem (controls.notes); notes.isNotEmpty())
        return notes;

    if ((controls.rolloutStart != 0) != (controls.rolloutPeriod != 0) || controls.rolloutStart < 0
        || controls.rolloutPeriod < 0 || controls.rolloutPeriod > maxRolloutPeriodSeconds)
        return "A rollout needs a start and a period of at most " + juce::String (maxRolloutPeriodSeconds / 86400)
               + " days.";

    for (const auto& version : controls.withdrawn)
        if (! parseVersion (version.toStdString()).valid)
            return "A withdrawn version must read like 1.4.0 or 2.0.0-beta.3, not " + version.quoted() + ".";

    return {};
}

std::optional<RolloutWindow> rolloutWindowIn (const juce::var& payload)
{
    const auto start = payload.getProperty ("rolloutStart", 0);
    const auto period = payload.getProperty ("rolloutPeriod", 0);

    // A double such as 1e300 has no 64-bit value to compare.
    if (! (start.isInt() || start.isInt64()) || ! (period.isInt() || period.isInt64()))
        return std::nullopt;

    ReleaseControls controls;
    controls.rolloutStart = (juce::int64) start;
    controls.rolloutPeriod = (juce::int64) period;

    // A payload that names no period asks for no rollout: its release is not one to take in turn.
    if (controls.rolloutPeriod <= 0 || releaseControlsProblem (controls).isNotEmpty())
        return std::nullopt;

    return RolloutWindow { controls.rolloutStart, controls.rolloutPeriod };
}

juce::String releaseNotesOf (const Release& release)
{
    const auto notes = signedPayloadOf (release).getProperty ("notes", {});

    if (! notes.isString() || releaseNotesProblem (notes.toString()).isNotEmpty())
        return {};

    return notes.toString();
}

juce::StringArray withdrawnVersionsIn (const juce::var& payload)
{
    juce::StringArray versions;

    if (const auto* listed = payload.getProperty ("withdrawn", {}).getArray())
        for (const auto& version : *listed)
            if (version.isString() && parseVersion (version.toString().toStdString()).valid)
                versions.add (version.toString());

    return versions;
}
} // namespace nv
