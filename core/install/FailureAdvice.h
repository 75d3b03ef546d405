#pragma once

#include "base/Failure.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** One sentence that tells a person what to do about the failure, chosen by its kind and reason
    and never by its message; empty text where the message says so already (a cancellation, an
    audio app to quit, an interrupted download, a release that changed). The message stays as it
    is: front ends show it, then this line on a line of its own. */
juce::String whatToDoAbout (const Failure& failure);
} // namespace nv
