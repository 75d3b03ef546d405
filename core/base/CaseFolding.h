#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** The text with every code point replaced by its simple case folding, from Unicode's fixed
    table (CaseFolding.txt, statuses C and S): the lower-case form in which texts that differ
    only in letter case are equal, in every script ("Été" and "été", "Д" and "д", "σ" and "ς"),
    whatever the locale. The text must be well-formed UTF-8. */
juce::String foldCase (const juce::String& text);
} // namespace nv
