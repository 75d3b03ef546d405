#pragma once

#include "base/HttpMethod.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace nv
{
/** One request as an exchange sends it. */
struct HttpRequest
{
    /** The address; a POST sends the URL's POST data. */
    juce::URL url;
    HttpMethod method = HttpMethod::get;
    /** Extra header lines, each ending in CR LF. */
    juce::String headers;
    /** Empty: the system's certificate authorities. Otherwise the PEM file of the only ones an
        https server's certificate may chain to. */
    juce::String trustedAuthorities;
    /** Bounds the connection, and a transfer that stalls as long ends. */
    int timeoutMs = 0;
    /** Bounds the whole exchange, however slowly the body keeps coming. */
    int deadlineMs = 0;
};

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

/** Sends one request, following no redirect, and hands the answer over as it arrives: the
    status before any byte of the body, so that a status the caller refuses decides over the way
    the body ended. An https server must show a valid certificate for the host that chains to a
    trusted authority; one refused ends the exchange with noAnswer before any request is sent.
    The platform's exchange is the real one; a test hands in its own. */
using HttpExchange = std::function<HttpEnd (const HttpRequest& request, const HttpAnswer& answer)>;
} // namespace nv
