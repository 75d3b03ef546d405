#include "service/ServiceClient.h"

#include "base/Failure.h"
#include "platform/HttpExchange.h"

#include <algorithm>
#include <utility>

namespace nv
{
namespace
{
/** Ends an exchange whose answer is not the part asked for. */
struct MisplacedPart
{
};

/** Sends one request for what is asked and takes its answer's body into the body. */
BodyEnd exchange (const ServiceClient& client, const ServiceRequest& request, ReceivedBody& received, AskedFor asked,
                  bool* absent = nullptr)
{
    asked.validator = received.validator;
    asked.from = asked.validator.isNotEmpty() && ! asked.part.has_value() ? received.held : (juce::int64) 0;
    asked.mayBeAbsent = absent != nullptr;

    if (asked.from == 0 && received.held > 0)
    {
        received.held = 0;
        ++received.starts;
    }

    BodyReader reader (received, request.byteLimit, client.progress);
    bool accepted = false;

    HttpAnswer answer;
    answer.status = [&] (const HttpHead& head)
    {
        const auto is = answerOf (head, asked);

        if (is == AnswerIs::absent)
        {
            *absent = true;
            return;
        }

        if (is == AnswerIs::misplaced)
            throw MisplacedPart();

        if (is == AnswerIs::whole && std::exchange (received.held, 0) > 0)
            ++received.starts;

        reader.measureAgainst (measuredLength (head, is, asked.from));
        received.validator = validatorOf (head);
        accepted = true;
    };
    answer.body = [&] (const char* data, size_t size)
    {
        if (accepted)
            reader.take (data, size);
    };
    answer.poll = [&]
    {
        reader.reportWhatWaits();
        client.cancellation.throwIfRequested();
    };

    const auto& send = client.endpoint.exchange ? client.endpoint.exchange : HttpExchange (platform::exchangeHttp);
    HttpEnd end;

    try
    {
        end = send ({ request.url, request.method, serviceRequestHeaders (asked.part, asked.from, asked.validator),
                      client.endpoint.trustedAuthorities, request.timeoutMs, request.deadlineMs },
                    answer);
    }
    catch (const MisplacedPart&)
    {
        return BodyEnd::misplaced;
    }
    catch (...)
    {
        if (accepted)
            reader.keepWhatFits();

        throw;
    }

    requireThat (end != HttpEnd::noAnswer && end != HttpEnd::deadlinePassed,
                 "Cannot connect. Check your internet connection.", Failure::Kind::later);

    reader.flush();
    return end == HttpEnd::complete ? BodyEnd::complete : BodyEnd::interrupted;
}

/** The whole body of an answer to a plain request. */
juce::MemoryBlock wholeBody (const ServiceClient& client, const ServiceRequest& request, bool* absent)
{
    ReceivedBody received;
    const auto end = exchange (client, request, received, {}, absent);
    // A body cut short would otherwise fail its digest and read as tampering.
    requireThat (end == BodyEnd::complete, downloadInterrupted, Failure::Kind::later,
                 Failure::Reason::downloadInterrupted);
    received.block.setSize ((size_t) received.held);
    return std::move (received.block);
}
} // namespace

juce::MemoryBlock callService (const ServiceClient& client, const ServiceRequest& request)
{
    return wholeBody (client, request, nullptr);
}

std::optional<juce::MemoryBlock> fetchPublished (const ServiceClient& client, const ServiceRequest& request)
{
    bool absent = false;
    auto body = wholeBody ({ client.endpoint, client.cancellation, {} }, request, &absent);

    if (absent)
        return std::nullopt;

    return body;
}

BodyEnd receiveBody (const ServiceClient& client, const ServiceRequest& request, ReceivedBody& body)
{
    return exchange (client, request, body, {});
}

juce::MemoryBlock receivePart (const ServiceClient& client, const juce::URL& url, const BodyPart& part,
                               juce::String& validator, int timeoutMs, int deadlineMs)
{
    ReceivedBody received;
    received.validator = validator;
    AskedFor asked;
    asked.part = part;
    const auto end = exchange (client, { url, HttpMethod::get, part.size(), timeoutMs, deadlineMs }, received, asked);
    requireThat (end == BodyEnd::complete && received.held == part.size(), downloadInterrupted, Failure::Kind::later,
                 Failure::Reason::downloadInterrupted);
    validator = received.validator;
    received.block.setSize ((size_t) received.held);
    return std::move (received.block);
}

std::optional<juce::String> textOfAnswer (const juce::MemoryBlock& answer)
{
    const auto* const bytes = static_cast<const char*> (answer.getData());
    const auto* const end = bytes + answer.getSize();

    if (std::find (bytes, end, '\0') != end)
        return std::nullopt;

    return answer.toString();
}
} // namespace nv
