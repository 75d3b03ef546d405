#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace nv
{
/** The one exception type of the core. Its message is the complete sentence shown to the user,
    unchanged: what() returns it as UTF-8. */
struct Failure : std::runtime_error
{
    explicit Failure (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** Throws Failure with the message when the condition is false. */
inline void requireThat (bool condition, const juce::String& message)
{
    if (! condition)
        throw Failure (message);
}
} // namespace nv
