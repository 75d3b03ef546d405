#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "service/AnswerStatus.h"
#include "service/BodyReader.h"
#include "service/ServiceRequest.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** What a body cut short says, wherever that is found: a script tries again later. */
constexpr const char* downloadInterrupted = "Download interrupted. Check your internet connection and try again.";

/** Who asks the release service for one job: where it answers and the exchange that reaches it
    (the platform's where the endpoint names none), the job's cancellation, and where the
    download's progress goes. Every request to the service goes through one. */
struct ServiceClient
{
    ServiceEndpoint endpoint;
    const Cancellation& cancellation;
    ProgressCallback progress;
};

/** Sends the request without following redirects, trusting the system's certificate
    authorities, or only those in the PEM file the endpoint names, and returns the whole body of
    a 200 answer. Reports the download's progress as BodyReader does, of the length the answer
    announced (0 when it announced none). Throws Cancelled soon after the cancellation is
    requested (on Windows, a request that still waits for its answer notices it at its time-out
    at the latest).
    Throws "Cannot connect. Check your internet connection." when no answer comes (an https
    server's certificate refused included) or the deadline passes, what answerOf throws for its
    status, "Service response exceeds the allowed size." as soon as the body would grow past the
    request's limit, and downloadInterrupted when the body ends short of the length announced or
    the connection fails or stalls after the status line. */
juce::MemoryBlock callService (const ServiceClient& client, const ServiceRequest& request);

/** callService's GET without progress, for a document the service may not have: an answer of
    404 returns nothing. */
std::optional<juce::MemoryBlock> fetchPublished (const ServiceClient& client, const ServiceRequest& request);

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

/** callService for a body the caller may hold the start of. With bytes held under a validator,
    asks for the rest with "Range: bytes=" + held + "-" and "If-Range: " + validator: a 206 whose
    Content-Range starts at that byte appends to what is held; a 200 (the service ignored the
    range, or the validator no longer holds) replaces it from the start; any other 206, or a 416,
    ends as misplaced without taking a byte. Otherwise any bytes held are dropped and the whole
    body asked for. Progress measures the bytes held, those of earlier requests included, of the
    whole body's length where the answer gives it. A cut or stall after the status line ends as
    interrupted, keeping every byte received; every other failure throws as callService does,
    and keeps the bytes received. */
[[nodiscard]] BodyEnd receiveBody (const ServiceClient& client, const ServiceRequest& request, ReceivedBody& body);

/** Asks by GET for the part of a body ("Range: bytes=" + first + "-" + last), under the
    validator where it is not empty ("If-Range: " + validator), and returns exactly those bytes;
    sets validator to the answer's (validatorOf). Only the answer answerOf takes as the part is
    read (a 200, which is the whole body, never is). A cut or stall throws downloadInterrupted;
    every other failure throws as callService does. Progress measures the bytes of the part. */
juce::MemoryBlock receivePart (const ServiceClient& client, const juce::URL& url, const BodyPart& part,
                               juce::String& validator, int timeoutMs, int deadlineMs);

/** The answer's bytes as text, or nothing when they hold a zero byte: a text ends at one, and
    what follows it would never reach a check, while no JSON text holds one. */
std::optional<juce::String> textOfAnswer (const juce::MemoryBlock& answer);
} // namespace nv
