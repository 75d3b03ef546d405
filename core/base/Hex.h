#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** True when the text is exactly length characters, each one of 0-9 and a-f: the form of every
    digest, key, signature and identifier the installer reads. */
bool isLowerHex (const juce::String& text, int length);
} // namespace nv
