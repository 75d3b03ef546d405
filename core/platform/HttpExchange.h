#pragma once

#include "base/HttpMethod.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace nv::platform
{
/** The status line of an answer and the headers the installer reads. */
struct HttpHead
{
    int status = 0;
    /** The body's length as announced, -1 where the answer announced none. */
    juce::int64 announcedLength = -1;
    /** The values of ETag, Last-Modified and Content-Range as they stand, empty where absent. */
    juce::String entityTag, lastModified, contentRange;
};

/** What an HTTP exchange hands its caller as the answer arrives, on the calling thread. Either
    function may throw to end the exchange; the exchange then throws that exception. */
struct HttpAnswer
{
    /** Called once with the answer's head, before any byte of its body. */
    std::function<void (const HttpHead& head)> status;
    /** Called with each piece of the body in order, each at most 65536 bytes. */
    std::function<void (const char* data, size_t size)> body;
    /** Called at least once a second while the exchange runs, and between the pieces of the
        body, so that it can end the exchange by throwing. May be empty. */
    std::function<void()> poll;
};

/** How an exchange ended. */
enum class HttpEnd
{
    /** No answer came: the request could not be sent, or no status line arrived. */
    noAnswer,
    /** The whole body arrived: as long as the answer announced, or up to the end it marked. */
    complete,
    /** The body stopped short, or the connection failed or stalled after the status line. */
    interrupted,
    /** The deadline passed before the exchange ended. */
    deadlinePassed
};

/** Sends one request: a GET of the address, or a POST of the URL's POST data, with the extra header lines given (each ending in CR LF), following no redirect.
    An https server must show a valid certificate for the host that chains to a trusted authority:
    the system's, or only those in the PEM file trustedAuthorities names where it is not empty.
    Windows trusts the system's store alone, so there a named file makes every exchange end with
    noAnswer. A certificate refused ends the exchange with noAnswer before any request is sent.
    timeoutMs bounds the connection, and a transfer that stalls as long ends; deadlineMs bounds
    the whole exchange, however slowly the body keeps coming. The status is handed over before
    the end is reported, so a status that the caller refuses decides over the way the body ended.
    Linux asks libcurl directly: JUCE's curl stream moves the rest of its buffer at every read,
    which makes a large body arrive many times more slowly than curl delivers it. */
HttpEnd exchangeHttp (const juce::URL& url, HttpMethod method, const char* headers, const char* trustedAuthorities,
                      int timeoutMs, int deadlineMs, const HttpAnswer& answer);
} // namespace nv::platform
