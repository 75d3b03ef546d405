#include "release/ServiceTransport.h"

#include "base/Failure.h"
#include "base/ProductVersion.h"
#include "platform/HttpExchange.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nv
{
namespace
{
/** The headers every request to the release service carries, GET or POST. */
juce::String serviceRequestHeaders()
{
    return juce::String ("Content-Type: application/json\r\nUser-Agent: Norvane-Installer/") + productVersion + "\r\n";
}

constexpr size_t readBufferBytes = 65536;
/** From this limit on, the body's block is reserved up to the limit before the first byte. */
constexpr juce::int64 largeBodyBytes = 4 << 20;
/** How long bytes that arrive wait at most before progress counts them. */
constexpr juce::uint32 reportIntervalMs = 250;

/** Ends an exchange whose answer is not the part asked for. */
struct MisplacedPart
{
};

/** The first byte a Content-Range value ("bytes 100-199/1000") names; -1 when it names none
    plainly. */
juce::int64 rangeStart (const juce::String& contentRange)
{
    const auto first =
        contentRange.fromFirstOccurrenceOf ("bytes ", false, false).upToFirstOccurrenceOf ("-", false, false);
    return contentRange.startsWith ("bytes ") && first.isNotEmpty() && first.length() <= 18
                   && first.containsOnly ("0123456789")
               ? first.getLargeIntValue()
               : -1;
}

/** The validator If-Range may carry: a weak ETag never names one exact body. */
juce::String validatorOf (const platform::HttpHead& head)
{
    const auto value =
        head.entityTag.isNotEmpty() && ! head.entityTag.startsWith ("W/") ? head.entityTag : head.lastModified;
    return isUsableValidator (value) ? value : juce::String();
}

/** Bytes first to last of a body of total bytes. */
struct Part
{
    juce::int64 first, last, total;

    juce::String contentRange() const
    {
        return "bytes " + juce::String (first) + "-" + juce::String (last) + "/" + juce::String (total);
    }
};

/** receiveBody; with absent given, a 404 sets it and ends with no bytes held. With a part
    given, asks for that part alone, and takes only a 206 that answers exactly it. */
BodyEnd exchange (ReceivedBody& received, const juce::URL& url, const juce::String& trustedAuthorities,
                  HttpMethod method, juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                  const ProgressCallback& progress, const Cancellation& cancellation, bool* absent,
                  const std::optional<Part>& part = std::nullopt)
{
    const auto validator = received.validator;
    const auto from = validator.isNotEmpty() && ! part.has_value() ? received.held : (juce::int64) 0;
    auto& body = received.block;
    auto& held = received.held;
    juce::int64 total = 0;
    juce::HeapBlock<char> buffer (readBufferBytes);
    size_t buffered = 0;
    bool accepted = false;
    auto lastReport = juce::Time::getMillisecondCounter();
    juce::int64 reported = 0;

    // Filling fresh memory page by page costs more than the transfer itself on loopback. A block
    // reserved whole never moves, only the pages the body reaches become resident, and large
    // pages cut the faults several hundredfold.
    if (byteLimit >= largeBodyBytes && (juce::int64) body.getSize() < byteLimit)
    {
        body.ensureSize ((size_t) byteLimit);
        platform::adviseLargePages (body.getData(), body.getSize());
    }

    const auto report = [&] (juce::int64 bytes)
    {
        lastReport = juce::Time::getMillisecondCounter();
        reported = bytes;

        if (progress)
            progress ({ { InstallStep::download, bytes, total }, "Downloading / " + megabytes (bytes) + " MB" });
    };

    // The body is taken in whole 64 KiB reads, as a stream read into a fixed buffer gives it,
    // whatever the sizes of the pieces the connection hands over.
    const auto takeRead = [&]
    {
        requireThat (held + (juce::int64) buffered <= byteLimit, "Service response exceeds the allowed size.");

        // A small limit's block grows by doubling, never past the limit.
        if (held + (juce::int64) buffered > (juce::int64) body.getSize())
            body.setSize ((size_t) juce::jlimit<juce::int64> (held + (juce::int64) buffered, byteLimit,
                                                              (juce::int64) body.getSize() * 2),
                          false);

        body.copyFrom (buffer, (int) held, buffered);
        held += (juce::int64) buffered;
        buffered = 0;
        report (held);
    };

    const auto ifRange = validator.isNotEmpty() ? "If-Range: " + validator + "\r\n" : juce::String();
    const juce::String rangeHeaders =
        part.has_value()
            ? "Range: bytes=" + juce::String (part->first) + "-" + juce::String (part->last) + "\r\n" + ifRange
            : (from > 0 ? "Range: bytes=" + juce::String (from) + "-\r\n" + ifRange : juce::String());

    platform::HttpAnswer answer;
    answer.status = [&] (const platform::HttpHead& head)
    {
        const auto status = head.status;

        if (absent != nullptr && status == 404)
        {
            *absent = true;
            return;
        }

        const auto announced = juce::jmax<juce::int64> (0, head.announcedLength);
        requireThat (status != 409, releaseChanged);

        if (part.has_value())
        {
            // A 200 would be the whole body: not a byte of it is read.
            requireThat (status == 206 && head.contentRange == part->contentRange()
                             && head.announcedLength == part->last - part->first + 1,
                         partNotAnswered);
            total = head.announcedLength;

            if (validator.isNotEmpty())
                requireThat (validatorOf (head) == validator, partNotAnswered);
        }
        else if (from > 0 && (status == 206 || status == 416))
        {
            if (status == 416 || rangeStart (head.contentRange) != from)
                throw MisplacedPart();

            total = head.announcedLength >= 0 ? from + announced : 0;
        }
        else
        {
            requireThat (status == 200, "Download service returned " + juce::String (status) + ". Try again later.",
                         status >= 500 ? Failure::Kind::later : Failure::Kind::refused);

            if (std::exchange (held, 0) > 0)
                ++received.starts;

            total = announced;
        }

        received.validator = validatorOf (head);
        accepted = true;
    };

    // On a slow line a whole read takes many seconds; the bytes that came meanwhile count.
    const auto reportWhatWaits = [&]
    {
        if (buffered > 0 && held + (juce::int64) buffered > reported
            && juce::Time::getMillisecondCounter() - lastReport >= reportIntervalMs)
            report (held + (juce::int64) buffered);
    };

    answer.body = [&] (const char* data, size_t size)
    {
        if (absent != nullptr && *absent)
            return;

        while (size > 0)
        {
            const auto count = std::min (size, readBufferBytes - buffered);
            std::memcpy (buffer + buffered, data, count);
            buffered += count;
            data += count;
            size -= count;

            if (buffered == readBufferBytes)
                takeRead();
        }

        reportWhatWaits();
    };

    answer.poll = [&]
    {
        reportWhatWaits();
        cancellation.throwIfRequested();
    };

    if (from == 0 && held > 0)
    {
        held = 0;
        ++received.starts;
    }

    platform::HttpEnd end;

    try
    {
        end = platform::exchangeHttp (url, method, (serviceRequestHeaders() + rangeHeaders).toRawUTF8(),
                                      trustedAuthorities.toRawUTF8(), timeoutMs, deadlineMs, answer);
    }
    catch (const MisplacedPart&)
    {
        return BodyEnd::misplaced;
    }
    catch (...)
    {
        // A cancelled or refused exchange keeps what it received, for a later request to continue.
        if (accepted && buffered > 0 && held + (juce::int64) buffered <= byteLimit)
            takeRead();

        throw;
    }

    requireThat (end != platform::HttpEnd::noAnswer && end != platform::HttpEnd::deadlinePassed,
                 "Cannot connect. Check your internet connection.", Failure::Kind::later);

    if (buffered > 0)
        takeRead();

    return end == platform::HttpEnd::complete ? BodyEnd::complete : BodyEnd::interrupted;
}

/** The whole body of an answer to a plain request. */
juce::MemoryBlock wholeBody (const juce::URL& url, const juce::String& trustedAuthorities, HttpMethod method,
                             juce::int64 byteLimit, int timeoutMs, int deadlineMs, const ProgressCallback& progress,
                             const Cancellation& cancellation, bool* absent)
{
    ReceivedBody received;
    const auto end = exchange (received, url, trustedAuthorities, method, byteLimit, timeoutMs, deadlineMs, progress,
                               cancellation, absent);
    // A body cut short would otherwise fail its digest and read as tampering.
    requireThat (end == BodyEnd::complete, downloadInterrupted, Failure::Kind::later);
    received.block.setSize ((size_t) received.held);
    return std::move (received.block);
}
} // namespace

juce::MemoryBlock callReleaseService (const juce::URL& url, const juce::String& trustedAuthorities, HttpMethod method,
                                      juce::int64 byteLimit, int timeoutMs, int deadlineMs, ProgressCallback progress,
                                      const Cancellation& cancellation)
{
    return wholeBody (url, trustedAuthorities, method, byteLimit, timeoutMs, deadlineMs, progress, cancellation,
                      nullptr);
}

juce::MemoryBlock receivePart (const juce::URL& url, const juce::String& trustedAuthorities, juce::int64 first,
                               juce::int64 last, juce::int64 totalSize, juce::String& validator, int timeoutMs,
                               int deadlineMs, const ProgressCallback& progress, const Cancellation& cancellation)
{
    ReceivedBody received;
    received.validator = validator;
    const auto bytes = last - first + 1;
    const auto end = exchange (received, url, trustedAuthorities, HttpMethod::get, bytes, timeoutMs, deadlineMs,
                               progress, cancellation, nullptr, Part { first, last, totalSize });
    requireThat (end == BodyEnd::complete && received.held == bytes, downloadInterrupted, Failure::Kind::later);
    validator = received.validator;
    received.block.setSize ((size_t) received.held);
    return std::move (received.block);
}

bool isUsableValidator (const juce::String& text)
{
    const auto* const bytes = text.toRawUTF8();
    return text.isNotEmpty() && text.length() <= 256
           && std::all_of (bytes, bytes + std::strlen (bytes), [] (char c) { return c >= 0x20 && c < 0x7f; });
}

BodyEnd receiveBody (ReceivedBody& body, const juce::URL& url, const juce::String& trustedAuthorities,
                     HttpMethod method, juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                     const ProgressCallback& progress, const Cancellation& cancellation)
{
    return exchange (body, url, trustedAuthorities, method, byteLimit, timeoutMs, deadlineMs, progress, cancellation,
                     nullptr);
}

std::optional<juce::String> textOfAnswer (const juce::MemoryBlock& answer)
{
    const auto* const bytes = static_cast<const char*> (answer.getData());
    const auto* const end = bytes + answer.getSize();

    if (std::find (bytes, end, '\0') != end)
        return std::nullopt;

    return answer.toString();
}

std::optional<juce::MemoryBlock> fetchPublished (const juce::URL& url, const juce::String& trustedAuthorities,
                                                 juce::int64 byteLimit, int timeoutMs, int deadlineMs,
                                                 const Cancellation& cancellation)
{
    bool absent = false;
    auto body = wholeBody (url, trustedAuthorities, HttpMethod::get, byteLimit, timeoutMs, deadlineMs, {}, cancellation,
                           &absent);

    if (absent)
        return std::nullopt;

    return body;
}
} // namespace nv
