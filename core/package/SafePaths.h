#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** True when the ECMAScript pattern matches the whole UTF-8 text (case-sensitive). Patterns
    work on bytes, so an ASCII character class never matches a non-ASCII character. */
bool matchesPattern (const juce::String& text, const char* pattern);

/** True when a '/'-separated relative path taken from a package can be joined to a folder and
    written on Windows without leaving that folder or naming a device: at most 700 characters,
    no root, backslash, colon, empty, "." or ".." component, no character Windows file names
    cannot hold, no control character, no component ending in a dot or a space, and no reserved
    device name as a component's stem. */
bool isSafeArchivePath (const juce::String& path);
} // namespace nv
