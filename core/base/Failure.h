#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace nv
{
/** The one exception type of the core. Its message is the complete sentence shown to the user,
    unchanged: what() returns it as UTF-8. */
struct Failure : std::runtime_error
{
    /** Whether the same request may well succeed later with nothing changed here: the service
        or the connection failing, or an audio application or another installation running. */
    enum class Retry
    {
        no,
        later
    };

    explicit Failure (const juce::String& message, Retry r = Retry::no)
        : std::runtime_error (message.toStdString()), retry (r)
    {}

    Retry retry;
};

/** Throws Failure with the message when the condition is false. */
inline void requireThat (bool condition, const juce::String& message, Failure::Retry retry = Failure::Retry::no)
{
    if (! condition)
        throw Failure (message, retry);
}

/** The same for a message given as a literal, which becomes text only when it is thrown: checks
    in the inner loops of reading an archive run millions of times. */
inline void requireThat (bool condition, const char* message, Failure::Retry retry = Failure::Retry::no)
{
    if (! condition)
        throw Failure (message, retry);
}
} // namespace nv
