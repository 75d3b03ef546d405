#pragma once

#include "base/Progress.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace nv
{
/** Throws when the path, or any folder above it up to the root, is a symbolic link ("A
    destination contains a symbolic link: " + the link's own path) or carries a junction or other
    reparse point ("A destination contains a junction or reparse point."). Components that do not
    exist yet pass, so a destination still to be created is accepted. Only reads. */
void rejectLinkedDestination (const juce::File& destination);

/** Creates the folder, and any folder above it, unless it is there. Refuses a linked path before,
    and again after, in case a link took the folder's place meanwhile; throws the message when
    the folder cannot be created. */
void createUnlinkedFolder (const juce::File& folder, const juce::String& message);

/** Throws "Cannot write to " + the folder's path + ". Run the installer as administrator." unless
    a new file can be created in the folder, or, where it does not exist yet, in the nearest
    folder above it that does. Refuses linked folders first. Leaves nothing behind, even when the
    process is killed meanwhile. */
void requireWritableFolder (const juce::File& folder);

/** The name with which a state file's next content begins, beside it, followed by 32 lowercase
    hexadecimal digits: what a killed writer leaves, for recovery to remove. */
constexpr const char* stateFileTemporaryPrefix = ".nv-state-";

/** Replaces the file whole with the text as UTF-8 without a byte-order mark and with CR LF line
    ends, through a temporary file beside it whose name begins with stateFileTemporaryPrefix: the
    file holds either its old or its complete new content, which is on disk before it takes the
    file's name. Returns empty text, or the system's description of the first error; the old
    content then stays and the temporary file is gone. Checks no link. */
[[nodiscard]] juce::String replaceWithText (const juce::File& file, const juce::String& text);

/** replaceWithText for bytes that are written as they are, line ends and all. */
[[nodiscard]] juce::String replaceWithBytes (const juce::File& file, const void* data, size_t size);

/** replaceWithText for a state file: refuses linked destinations first, and puts the new name on
    disk too before it returns. Throws "Cannot write installer state." (Failure::Reason::notWritten)
    when the replacement fails; the old content then stays. */
void writeStateFile (const juce::File& file, const juce::String& text);

/** writeStateFile for bytes that are written as they are: a file the installer keeps whole,
    such as a package. */
void writeStateBytes (const juce::File& file, const juce::MemoryBlock& bytes);

/** The text of a state file with its CR LF pairs read back as line feeds: what writeStateFile
    was given, for a text that held no CR LF of its own. Nothing when the file cannot be read
    whole, or is larger than writeStateFile writes for a text of maxTextBytes. */
std::optional<juce::String> readStateFile (const juce::File& file, juce::int64 maxTextBytes);

/** How many bytes writeStateFile writes for the text. */
juce::int64 stateFileSize (const juce::String& text);

/** Renames a file or folder onto a destination that must be free; never replaces anything.
    Refuses linked paths, then throws "Update destination is occupied: " + the destination's
    name, or "Could not move " + the source's name + ": " + the system's error text. A rename
    refused while a file is in use is tried again for a moment on Windows; note, when given,
    then receives a line that says so. */
void moveIntoPlace (const juce::File& from, const juce::File& to, const ProgressCallback& note = {});
} // namespace nv
