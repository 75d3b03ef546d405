#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** True when the bytes are well-formed UTF-8 (no stray or missing continuation bytes, no
    overlong forms, no surrogates, nothing above U+10FFFF) with no zero byte. */
bool isWellFormedUtf8 (const char* bytes, size_t size);

/** True when the text holds well-formed UTF-8. JUCE keeps the bytes a text was made from as
    they are, and stepping through a malformed sequence can step past the text's end: text from
    outside is checked with this before anything walks it. */
bool isWellFormedUtf8 (const juce::String& text);
} // namespace nv
