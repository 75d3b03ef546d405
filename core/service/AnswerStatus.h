#pragma once

#include "base/HttpExchange.h"
#include "service/ServiceRequest.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** What a request for a release that the service no longer offers ends with. */
constexpr const char* releaseChanged = "The release changed. Check for updates again.";

/** What a part of a package that the service did not answer as asked ends with. */
constexpr const char* partNotAnswered = "The service did not answer the part of the package asked for.";

/** Whether the text may name a body in If-Range: not empty, at most 256 characters, printable
    ASCII only, since anything else could end the header line it goes into. */
bool isUsableValidator (const juce::String& text);

/** The validator a later request may name in If-Range: the answer's ETag when it is a strong
    one, otherwise its Last-Modified date; empty when it gave neither usable. */
juce::String validatorOf (const HttpHead& head);

/** What a request asked the service for. */
struct AskedFor
{
    /** Only these bytes, under the validator where it is not empty. */
    std::optional<BodyPart> part;
    /** Otherwise the rest of a body held up to this byte, under the validator; 0: the whole
        body. */
    juce::int64 from = 0;
    juce::String validator;
    /** Whether a 404 means a document the service does not have, rather than a failure. */
    bool mayBeAbsent = false;
};

/** What an answer is, by its head. */
enum class AnswerIs
{
    /** A 404 where the document may be absent. */
    absent,
    /** The body from its first byte. */
    whole,
    /** The rest asked for: a 206 that starts at that byte. */
    rest,
    /** Exactly the part asked for. */
    part,
    /** Another part than the rest asked for (a 206 that starts elsewhere, a 416). */
    misplaced
};

/** The answer the head begins, or the failure it is: 409 throws releaseChanged; a part asked for
    is taken only from a 206 whose Content-Range and length are exactly the part's and, under a
    validator, whose own validator is the same, otherwise partNotAnswered (a 200 would be the
    whole body); any other status than 200 throws "Download service returned " + N + ". Try again
    later.", for a later try where N is 500 or above. */
AnswerIs answerOf (const HttpHead& head, const AskedFor& asked);

/** How many bytes the answer's body measures as progress: the whole body's length where the head
    gives it, the rest's together with the bytes held for the rest, 0 where it gives none. */
juce::int64 measuredLength (const HttpHead& head, AnswerIs answer, juce::int64 from);
} // namespace nv
