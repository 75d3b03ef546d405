#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nv
{
/** Receives one progress line, on the thread that does the work. May be empty. */
using ProgressCallback = std::function<void (const juce::String&)>;

/** The headers every request to the release service carries, GET or POST. */
extern const char* const serviceRequestHeaders;

/** Sends one request to the release service (a POST of the URL's POST data when post is set,
    else a GET) without following redirects, and returns the whole body of a 200 answer.
    timeoutMs bounds the connection and any stall; deadlineMs the whole exchange. Reports
    "Downloading / " + megabytes held, with one decimal, + " MB" after each read of up to 64 KiB.
    Throws "Cannot connect. Check your internet connection." when no answer comes or the deadline
    passes, "The release changed. Check for updates again." on 409, "Download service returned "
    + N + ". Try again later." on any other status but 200, "Service response exceeds the allowed
    size." as soon as the body would grow past byteLimit, and "Download interrupted. Check your
    internet connection and try again." when the body ends short of the length announced or the
    connection fails or stalls after the status line. */
juce::MemoryBlock callReleaseService (const juce::URL& url, bool post, juce::int64 byteLimit, int timeoutMs,
                                      int deadlineMs, ProgressCallback progress);
} // namespace nv
