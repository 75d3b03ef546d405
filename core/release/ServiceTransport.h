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
    Reports "Downloading / " + megabytes held, with one decimal, + " MB" after each read of up
    to 64 KiB. Throws "Cannot connect. Check your internet connection." when no answer comes,
    "The release changed. Check for updates again." on 409, "Download service returned " + N +
    ". Try again later." on any other status but 200, and "Service response exceeds the allowed
    size." as soon as the body would grow past byteLimit. A body cut short is returned as it is:
    its integrity is the caller's to prove. */
juce::MemoryBlock callReleaseService (const juce::URL& url, bool post, juce::int64 byteLimit, int timeoutMs,
                                      ProgressCallback progress);
} // namespace nv
