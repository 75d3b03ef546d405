#pragma once

#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** What the vendor says of a release beyond its identity, signed in its payload with it. Each
    member is optional, and installers that do not know one ignore it:

    - "notes": what changed, as text of at most maxReleaseNotesBytes (releaseNotesProblem);
    - "rolloutStart" and "rolloutPeriod": a phased rollout, which reaches every installer over
      the period from its start, each at a moment of its own, both whole seconds;
    - "withdrawn": the versions of the same product and platform that the vendor withdrew, each
      of which an installer holding it may leave for the release offered, older or not. */
struct ReleaseControls
{
    juce::String notes;
    juce::int64 rolloutStart = 0;
    /** 0: no rollout, every installer takes the release at once. */
    juce::int64 rolloutPeriod = 0;
    juce::StringArray withdrawn;
};

/** The most UTF-8 bytes of release notes a payload may carry: an envelope, with the notes of two
    releases and the escapes of a rollout's nested envelope, stays well within 64 KiB. */
constexpr int maxReleaseNotesBytes = 8192;

/** The longest rollout a payload may ask for, in seconds: 90 days. */
constexpr juce::int64 maxRolloutPeriodSeconds = 90 * 86400;

/** Why the text cannot be release notes, or empty text when it can: at most
    maxReleaseNotesBytes of well-formed UTF-8, lines ended by a line feed, no control character
    (C0 or C1) but the tab, no mark that overrides the direction of text, and nothing that reads as an HTML tag ("<" before a letter, "/", "!" or "?"):
    notes are plain text or a small subset of Markdown (headings, list items, emphasis), shown
    as text, never as markup. */
juce::String releaseNotesProblem (const juce::String& text);

/** Why the controls cannot be signed, or empty text when they can: notes as releaseNotesProblem
    says, a rollout's start and period both given or neither, the period at most
    maxRolloutPeriodSeconds, and each withdrawn version one that the version rules read. */
juce::String releaseControlsProblem (const ReleaseControls& controls);

/** A phased rollout as a signed payload asks for it: from start, over period seconds, both in
    whole seconds since 1970. A period of 0 is no rollout: every installer takes it at once. */
struct RolloutWindow
{
    juce::int64 start = 0, period = 0;
};

/** The rollout a signed payload asks for by its "rolloutStart" and "rolloutPeriod": a period of
    0 where it names neither, nothing where they break what releaseControlsProblem asks of them
    or are not integers. */
std::optional<RolloutWindow> rolloutWindowIn (const juce::var& payload);

/** What changed in the release, as its signed payload's "notes" say: empty text where it has
    none, or where they are no text that releaseNotesProblem accepts, which is never passed on. */
juce::String releaseNotesOf (const Release& release);

/** The versions a signed payload lists as withdrawn: each text of its "withdrawn" array that
    the version rules read, and nothing else. */
juce::StringArray withdrawnVersionsIn (const juce::var& payload);
} // namespace nv
