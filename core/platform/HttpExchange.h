#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nv::platform
{
/** What an HTTP exchange hands its caller as the answer arrives, on the calling thread. Either
    function may throw to end the exchange; the exchange then throws that exception. */
struct HttpAnswer
{
    /** Called once with the answer's status code, before any byte of its body. */
    std::function<void (int status)> status;
    /** Called with each piece of the body in order, each at most 65536 bytes. */
    std::function<void (const char* data, size_t size)> body;
};

/** Sends one request: a POST of the URL's POST data when post is set, else a GET of the
    address, with the extra header lines given (each ending in CR LF), following no redirect.
    timeoutMs bounds the connection, and a transfer that stalls as long ends. Returns false when
    no answer came; an answer cut short ends its body early and still returns true, since its
    integrity is the caller's to prove.
    Windows reads through JUCE's WinINet stream. Linux asks libcurl directly: JUCE's curl stream
    moves the rest of its buffer at every read, which makes a large body arrive many times more
    slowly than curl delivers it. */
bool exchangeHttp (const juce::URL& url, bool post, const char* headers, int timeoutMs, const HttpAnswer& answer);
} // namespace nv::platform
