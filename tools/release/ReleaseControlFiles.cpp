/*
 * Turns text written by hand into checked values: release notes from a file, and a rollout's start
 * and length from one line. The form is tested before anything is converted, and
 * releaseNotesProblem and releaseControlsProblem judge the converted result. readRollout reads its
 * start through momentOf.
 */
#include "ReleaseControlFiles.h"

#include "base/Failure.h"
#include "base/Utf8.h"

#include <regex>

namespace nv::vendor
{
namespace
{
constexpr juce::int64 secondsPerDay = 86400;
} // namespace

juce::String readReleaseNotes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // The size is tested first, so an oversized file is never loaded. Twice the limit leaves room
    // for CR LF pairs, which shrink to one byte each below.
    requireThat (file.getSize() <= maxReleaseNotesBytes * 2 && file.loadFileAsData (bytes),
                 "Cannot read the release notes " + file.getFullPathName() + ".");
    requireThat (isWellFormedUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize()),
                 file.getFullPathName() + ": Release notes must be UTF-8 text.");

    // CR LF must go before lone CR, or each pair would become two line feeds.
    const auto notes = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize())
                           .replace ("\r\n", "\n")
                           .replace ("\r", "\n")
                           .trimEnd();
    const auto problem = releaseNotesProblem (notes);
    requireThat (problem.isEmpty(), file.getFullPathName() + ": " + problem);
    return notes;
}

juce::int64 momentOf (const juce::String& text)
{
    static const std::regex seconds ("[0-9]{1,12}");
    static const std::regex utc ("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    const auto written = text.toStdString();

    if (std::regex_match (written, seconds))
        return text.getLargeIntValue();

    requireThat (std::regex_match (written, utc),
                 "A moment is written 2027-01-05T10:00:00Z (UTC) or in seconds since 1970, not " + text.quoted() + ".");
    const auto moment = juce::Time::fromISO8601 (text);
    // JUCE reads a day that does not exist as the one after it: the moment must read back as written.
    requireThat (moment.toMilliseconds() > 0 && moment.toISO8601 (true).substring (0, 19) == text.substring (0, 19),
                 "No such moment: " + text.quoted() + ".");
    return moment.toMilliseconds() / 1000;
}

void readRollout (const juce::String& text, const juce::String& from, ReleaseControls& controls)
{
    const auto words = juce::StringArray::fromTokens (text.trim(), " \t\r\n", "");
    // Three digits cap the length at 999 days, so the product with secondsPerDay cannot overflow.
    requireThat (words.size() == 2 && words[1].containsOnly ("0123456789") && words[1].length() <= 3,
                 from + ": a rollout is its start and its length in days, as in \"2027-01-05T10:00:00Z 7\".");

    try
    {
        controls.rolloutStart = momentOf (words[0]);
    }
    catch (const Failure& failure)
    {
        // momentOf knows only the text, so the origin is added here.
        throw Failure (from + ": " + failure.what());
    }

    controls.rolloutPeriod = words[1].getLargeIntValue() * secondsPerDay;
    // Judges the controls as a whole, including fields the caller had already set. They are
    // written in place, so after a throw here they hold the refused values.
    const auto problem = releaseControlsProblem (controls);
    requireThat (problem.isEmpty(), from + ": " + problem);
}
} // namespace nv::vendor
