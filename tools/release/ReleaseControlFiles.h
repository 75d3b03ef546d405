#pragma once

#include "release/ReleaseControls.h"

#include <juce_core/juce_core.h>

namespace nv::vendor
{
/** The release notes in the file, with CR LF and CR line ends made line feeds; throws
    nv::Failure, naming the file, when it cannot be read or releaseNotesProblem refuses it. */
juce::String readReleaseNotes (const juce::File& file);

/** A moment as the vendor writes it, 2027-01-05T10:00:00Z (UTC) or whole seconds since 1970, in
    seconds since 1970; throws nv::Failure for anything else. */
juce::int64 momentOf (const juce::String& text);

/** The rollout a text gives, its start as momentOf reads it and its length in whole days after a
    blank ("2027-01-05T10:00:00Z 7"), into the controls; throws nv::Failure, naming where the
    text came from, for anything else. */
void readRollout (const juce::String& text, const juce::String& from, ReleaseControls& controls);
} // namespace nv::vendor
