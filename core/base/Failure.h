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

    /** What happened, where the core decides by it: code that must tell failures apart reads
        this, never the message. Most failures need no reason of their own. */
    enum class Reason
    {
        other,
        /** A body that ended short, was cut or stalled: what was received may be continued. */
        downloadInterrupted,
        /** Bytes that cannot be the signed package: too many, or not its digest. */
        packageNotSigned,
        /** The service no longer offers the release asked for. */
        releaseChanged,
        /** The service did not answer the part of a package asked for as asked. */
        partNotAnswered,
        /** A file or folder could not be made or written: the disk failed, not what was to be
            written on it. */
        notWritten,
        /** Audio applications run, which must quit before anything changes under their
            sessions. */
        audioAppsRunning,
        /** The other edition installed a newer Rovenna, which both editions share. */
        sharedPluginNewer,
        /** The edition's own receipt names a newer release than the one asked for. */
        newerInstalled,
        /** Another installer holds the installer lock. */
        anotherInstallation,
        /** The service answered with a status that refuses or fails the request. */
        serviceStatus,
        /** The service's answer could not be read as what was asked for. */
        unreadableAnswer,
        /** A release that cannot be proven the vendor's: its signature, its key, or what it says
            it is. */
        releaseNotProven
    };

    explicit Failure (const juce::String& message, Kind k = Kind::refused, Reason r = Reason::other)
        : std::runtime_error (message.toStdString()), kind (k), reason (r)
    {}

    Kind kind;
    Reason reason;
};

/** Throws Failure with the message when the condition is false. */
inline void requireThat (bool condition, const juce::String& message, Failure::Kind kind = Failure::Kind::refused,
                         Failure::Reason reason = Failure::Reason::other)
{
    if (! condition)
        throw Failure (message, kind, reason);
}

/** The same for a message given as a literal, which becomes text only when it is thrown: checks
    in the inner loops of reading an archive run millions of times. */
inline void requireThat (bool condition, const char* message, Failure::Kind kind = Failure::Kind::refused,
                         Failure::Reason reason = Failure::Reason::other)
{
    if (! condition)
        throw Failure (message, kind, reason);
}
} // namespace nv
