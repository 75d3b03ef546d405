#include "service/BodyReader.h"

#include "base/Failure.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <cstring>

namespace nv
{
namespace
{
constexpr size_t readBufferBytes = 65536;
/** From this limit on, the body's block is reserved up to the limit before the first byte. */
constexpr juce::int64 largeBodyBytes = 4 << 20;
/** How long bytes that arrive wait at most before progress counts them. */
constexpr juce::uint32 reportIntervalMs = 250;
} // namespace

BodyReader::BodyReader (ReceivedBody& bodyToFill, juce::int64 limit, ProgressCallback progressToReport)
    : body (bodyToFill), byteLimit (limit), progress (std::move (progressToReport)), buffer (readBufferBytes),
      lastReport (juce::Time::getMillisecondCounter())
{
    // Filling fresh memory page by page costs more than the transfer itself on loopback. A block
    // reserved whole never moves, only the pages the body reaches become resident, and large
    // pages cut the faults several hundredfold.
    if (byteLimit >= largeBodyBytes && (juce::int64) body.block.getSize() < byteLimit)
    {
        body.block.ensureSize ((size_t) byteLimit);
        platform::adviseLargePages (body.block.getData(), body.block.getSize());
    }
}

void BodyReader::take (const char* data, size_t size)
{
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
}

void BodyReader::reportWhatWaits()
{
    if (buffered > 0 && body.held + (juce::int64) buffered > reported
        && juce::Time::getMillisecondCounter() - lastReport >= reportIntervalMs)
        report (body.held + (juce::int64) buffered);
}

void BodyReader::flush()
{
    if (buffered > 0)
        takeRead();
}

void BodyReader::keepWhatFits()
{
    if (buffered > 0 && body.held + (juce::int64) buffered <= byteLimit)
        takeRead();
}

void BodyReader::takeRead()
{
    const auto held = body.held;
    requireThat (held + (juce::int64) buffered <= byteLimit, "Service response exceeds the allowed size.",
                 Failure::Kind::refused, Failure::Reason::unreadableAnswer);

    // A small limit's block grows by doubling, never past the limit.
    if (held + (juce::int64) buffered > (juce::int64) body.block.getSize())
        body.block.setSize ((size_t) juce::jlimit<juce::int64> (held + (juce::int64) buffered, byteLimit,
                                                                (juce::int64) body.block.getSize() * 2),
                            false);

    body.block.copyFrom (buffer, (int) held, buffered);
    body.held += (juce::int64) buffered;
    buffered = 0;
    report (body.held);
}

void BodyReader::report (juce::int64 bytes)
{
    lastReport = juce::Time::getMillisecondCounter();
    reported = bytes;

    if (progress)
        progress ({ { InstallStep::download, bytes, total }, "Downloading / " + megabytes (bytes) + " MB" });
}
} // namespace nv
