#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace nv
{
/** The one exception type of the core. Its message is the complete sentence shown to the user,
    unchanged: what() returns it as UTF-8. */
struct Failure : std::runtime_error
{
    /** What may be done about a failure: the front ends read it, never the message. */
    enum class Kind
    {
        /** Not done as things stand: the release, the package, the request or this machine
            must change first. */
        refused,
        /** The same request may well succeed later with nothing changed here: the service or
            the connection failing, or an audio application or another installation running. */
        later,
        /** Stopped because the user asked, before the job itself changed anything: only a
            recovery that ran first may have, and the message then says so. */
        cancelled
    };

    explicit Failure (const juce::String& message, Kind k = Kind::refused)
        : std::runtime_error (message.toStdString()), kind (k)
    {}

    Kind kind;
};

/** Throws Failure with the message when the condition is false. */
inline void requireThat (bool condition, const juce::String& message, Failure::Kind kind = Failure::Kind::refused)
{
    if (! condition)
        throw Failure (message, kind);
}

/** The same for a message given as a literal, which becomes text only when it is thrown: checks
    in the inner loops of reading an archive run millions of times. */
inline void requireThat (bool condition, const char* message, Failure::Kind kind = Failure::Kind::refused)
{
    if (! condition)
        throw Failure (message, kind);
}
} // namespace nv
