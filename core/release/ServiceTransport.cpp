#include "release/ServiceTransport.h"

#include "base/Failure.h"
#include "base/ProductVersion.h"
#include "platform/HttpExchange.h"
#include "platform/LargePages.h"

#include <algorithm>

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
constexpr double bytesPerMegabyte = 1048576.0;
/** From this limit on, the body's block is reserved up to the limit before the first byte. */
constexpr juce::int64 largeBodyBytes = 4 << 20;

/** callReleaseService; with absentOnNotFound, a 404 sets absent and ends with an empty body. */
juce::MemoryBlock exchange (const juce::URL& url, const juce::String& trustedAuthorities, HttpMethod method,
                            juce::int64 byteLimit, int timeoutMs, int deadlineMs, const ProgressCallback& progress,
                            const Cancellation& cancellation, bool* absent)
{
    juce::int64 announced = 0;
    juce::MemoryBlock body;
    size_t held = 0;
    juce::HeapBlock<char> buffer (readBufferBytes);
    size_t buffered = 0;

    // Filling fresh memory page by page costs more than the transfer itself on loopback. A block
    // reserved whole never moves, only the pages the body reaches become resident, and large
    // pages cut the faults several hundredfold.
    if (byteLimit >= largeBodyBytes)
    {
        body.setSize ((size_t) byteLimit);
        platform::adviseLargePages (body.getData(), body.getSize());
    }

    // The body is taken in whole 64 KiB reads, as a stream read into a fixed buffer gives it,
    // whatever the sizes of the pieces the connection hands over.
    const auto takeRead = [&]
    {
        requireThat ((juce::int64) (held + buffered) <= byteLimit, "Service response exceeds the allowed size.");

        // A small limit's block grows by doubling, never past the limit.
        if (held + buffered > body.getSize())
            body.setSize ((size_t) juce::jlimit<juce::int64> ((juce::int64) (held + buffered), byteLimit,
                                                              (juce::int64) body.getSize() * 2));

        body.copyFrom (buffer, (int) held, buffered);
        held += buffered;
        buffered = 0;

        if (progress)
            progress ({ { InstallStep::download, (juce::int64) held, announced },
                        "Downloading / " + juce::String ((double) held / bytesPerMegabyte, 1) + " MB" });
    };

    platform::HttpAnswer answer;
    answer.status = [&announced, absent] (int status, juce::int64 announcedLength)
    {
        if (absent != nullptr && status == 404)
        {
            *absent = true;
            return;
        }

        announced = juce::jmax<juce::int64> (0, announcedLength);
        requireThat (status != 409, releaseChanged);
        requireThat (status == 200, "Download service returned " + juce::String (status) + ". Try again later.",
                     status >= 500 ? Failure::Kind::later : Failure::Kind::refused);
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
    };

    answer.poll = [&cancellation] { cancellation.throwIfRequested(); };

    const auto end = platform::exchangeHttp (url, method, serviceRequestHeaders().toRawUTF8(),
                                             trustedAuthorities.toRawUTF8(), timeoutMs, deadlineMs, answer);
    requireThat (end != platform::HttpEnd::noAnswer && end != platform::HttpEnd::deadlinePassed,
                 "Cannot connect. Check your internet connection.", Failure::Kind::later);
    // A body cut short would otherwise fail its digest and read as tampering.
    requireThat (end == platform::HttpEnd::complete, downloadInterrupted, Failure::Kind::later);

    if (buffered > 0)
        takeRead();

    body.setSize (held);
    return body;
}
} // namespace

juce::MemoryBlock callReleaseService (const juce::URL& url, const juce::String& trustedAuthorities, HttpMethod method,
                                      juce::int64 byteLimit, int timeoutMs, int deadlineMs, ProgressCallback progress,
                                      const Cancellation& cancellation)
{
    return exchange (url, trustedAuthorities, method, byteLimit, timeoutMs, deadlineMs, progress, cancellation,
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
    auto body = exchange (url, trustedAuthorities, HttpMethod::get, byteLimit, timeoutMs, deadlineMs, {}, cancellation,
                          &absent);

    if (absent)
        return std::nullopt;

    return body;
}
} // namespace nv
