#pragma once

#include <juce_core/juce_core.h>

namespace nv::vendor
{
/** Creates the file where nothing is and writes the bytes into it whole, on the disk before this
    returns. Throws nv::Failure naming the file and the system's cause: "No room left in FOLDER
    for FILE: …" when its file system is full, "Cannot write FILE: …" otherwise. A part written
    stays, for the caller to remove with its tree. */
void writeSiteFile (const juce::File& file, const void* data, size_t size);
void writeSiteFile (const juce::File& file, const juce::String& text);

/** Replaces the site's file of that name whole: the text is written to a draft beside it, under
    draftPrefix and a random suffix, flushed, and renamed over it. Returns empty text, or the
    system's cause when it cannot, the draft then removed and the file as it was. The rename is
    not yet flushed: the caller syncs the site folder. */
juce::String replaceSiteFile (const juce::File& site, const juce::String& name, const juce::String& draftPrefix,
                              const juce::String& text);

/** Gives the file from a second name at to, a hard link, so that what the web server tells of it
    (its modification time and size) stays as it was. Where the file system will not link the two
    (EXDEV: another file system; EPERM: one that makes no hard links, or a file of another user
    under protected_hardlinks), copies it into a new file at to instead, with from's modification
    time, on the disk before this returns. Throws nv::Failure as writeSiteFile does. */
void linkOrCopy (const juce::File& from, const juce::File& to);

/** Removes the path and everything below it, removing links met inside, never following them,
    as far as it can. Returns empty text when nothing is left at the path, otherwise the first
    entry that could not go and the system's cause: "PATH: Permission denied". */
juce::String removeTree (const juce::File& path);
} // namespace nv::vendor
