#pragma once

#include "base/Cancellation.h"
#include "base/HttpMethod.h"
#include "base/Progress.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** What a body cut short says, wherever that is found: a script tries again later. */
constexpr const char* downloadInterrupted = "Download interrupted. Check your internet connection and try again.";

/** What a request for a release the service no longer offers ends with. */
constexpr const char* releaseChanged = "The release changed. Check for updates again.";

/** Sends one request to the release service (a GET, or a POST of the URL's POST data) without
    following redirects, trusting the system's certificate authorities, or only those in the PEM
    file trustedAuthorities names where it is not empty, and returns the whole body of a 200
    answer. timeoutMs bounds the connection and any stall; deadlineMs the whole exchange. After
    each read of up to 64 KiB, and at least every quarter of a second while bytes arrive, reports
    "Downloading / " + megabytes held, with one decimal, + " MB", with the bytes held of those the
    answer announced (0 when it announced none). Throws Cancelled soon
    after the cancellation is requested (on Windows, a request that still waits for its answer
    notices it at its time-out at the latest).
    Throws "Cannot connect. Check your internet connection." when no answer comes (an https
    server's certificate refused included) or the deadline passes, "The release changed. Check for updates again." on 409, "Download service returned "
    + N + ". Try again later." on any other status but 200, "Service response exceeds the allowed
    size." as soon as the body would grow past byteLimit, and "Download interrupted. Check your
    internet connection and try again." when the body ends short of the length announced or the
    connection fails or stalls after the status line. */
juce::MemoryBlock callReleaseService (const juce::URL& url, const juce::String& trustedAuthorities, HttpMethod method,
                                      juce::int64 byteLimit, int timeoutMs, int deadlineMs, ProgressCallback progress,
                                      const Cancellation& cancellation = Cancellation());

/** The bytes of a body received so far, in a block that one request or several fill. */
struct ReceivedBody
{
    juce::MemoryBlock block;
    juce::int64 held = 0;
    /** What a request for the rest names in If-Range: the last answer's ETag when it is a strong
        one, otherwise its Last-Modified date; empty when it gave neither. */
    juce::String validator;
    /** How many times the bytes held were dropped for a body from its first byte. */
    int starts = 0;
};

/** Whether the text may name a body in If-Range: not empty, at most 256 characters, printable
    ASCII only, since anything else could end the header line it goes into. */
bool isUsableValidator (const juce::String& text);

/** How a request for a body, or for the rest of one, ended. */
enum class BodyEnd
{
    /** The answer ended whole: as long as it announced, or up to the end it marked. */
    complete,
    /** The connection failed or stalled after the status line; the bytes that came are held. */
    interrupted,
    /** The service answered a request for the rest with another part (a 206 that starts
        elsewhere, a 416): nothing of it was taken. */
    misplaced
};

/** callReleaseService for a body the caller may hold the start of. With bytes held under a
    validator, asks for the rest with "Range: bytes=" + held + "-" and "If-Range: " + validator:
    a 206 whose Content-Range starts at that byte appends to what is held; a 200 (the service
    ignored the range, or the validator no longer holds) replaces it from the start; any other
    206, or a 416, ends as misplaced without taking a byte. Otherwise any bytes held are dropped
    and the whole body asked for. Progress measures the bytes held, those of earlier requests
    included, of the whole body's length where the answer gives it. A cut or stall after the
    status line ends as interrupted, keeping every byte received; every other failure throws as
    callReleaseService does. */
BodyEnd receiveBody (ReceivedBody& body, const juce::URL& url, const juce::String& trustedAuthorities,
                     HttpMethod method, juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                     const ProgressCallback& progress, const Cancellation& cancellation);

/** What a part of a package that the service did not answer as asked ends with. */
constexpr const char* partNotAnswered = "The service did not answer the part of the package asked for.";

/** Asks by GET for bytes first to last of a body of totalSize bytes ("Range: bytes=" + first +
    "-" + last), under the validator where it is not empty ("If-Range: " + validator), and
    returns exactly those bytes; sets validator to the answer's (its strong ETag, otherwise its
    Last-Modified date, empty when it gave neither). Only a 206 whose Content-Range is exactly
    "bytes first-last/totalSize", whose length is the part's and, with a validator, whose own
    validator is the same, is taken; any other answer (a 200, which is the whole body, is never
    read) throws partNotAnswered. A cut or stall throws downloadInterrupted; every other failure
    throws as callReleaseService does. Progress measures the bytes of the part. */
juce::MemoryBlock receivePart (const juce::URL& url, const juce::String& trustedAuthorities, juce::int64 first,
                               juce::int64 last, juce::int64 totalSize, juce::String& validator, int timeoutMs,
                               int deadlineMs, const ProgressCallback& progress, const Cancellation& cancellation);

/** The answer's bytes as text, or nothing when they hold a zero byte: a text ends at one, and
    what follows it would never reach a check, while no JSON text holds one. */
std::optional<juce::String> textOfAnswer (const juce::MemoryBlock& answer);

/** callReleaseService's GET without progress, for a document the service may not have: an
    answer of 404 returns nothing. */
std::optional<juce::MemoryBlock> fetchPublished (const juce::URL& url, const juce::String& trustedAuthorities,
                                                 juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                                                 const Cancellation& cancellation = Cancellation());
} // namespace nv
