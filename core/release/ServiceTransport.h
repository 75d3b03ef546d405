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
    each read of up to 64 KiB, reports "Downloading / " + megabytes held, with one decimal, + " MB", with
    the bytes held of those the answer announced (0 when it announced none). Throws Cancelled soon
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

/** The answer's bytes as text, or nothing when they hold a zero byte: a text ends at one, and
    what follows it would never reach a check, while no JSON text holds one. */
std::optional<juce::String> textOfAnswer (const juce::MemoryBlock& answer);

/** callReleaseService's GET without progress, for a document the service may not have: an
    answer of 404 returns nothing. */
std::optional<juce::MemoryBlock> fetchPublished (const juce::URL& url, const juce::String& trustedAuthorities,
                                                 juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                                                 const Cancellation& cancellation = Cancellation());
} // namespace nv
