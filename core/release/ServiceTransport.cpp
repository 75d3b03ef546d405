#include "release/ServiceTransport.h"

#include "base/Failure.h"

namespace nv
{
const char* const serviceRequestHeaders =
    "Content-Type: application/json\r\nUser-Agent: Norvane-Installer/0.1.1\r\n";

namespace
{
constexpr int readBufferBytes = 65536;
constexpr double bytesPerMegabyte = 1048576.0;
} // namespace

juce::MemoryBlock callReleaseService (const juce::URL& url, bool post, juce::int64 byteLimit,
                                      int timeoutMs, ProgressCallback progress)
{
    int status = 0;
    const auto options = juce::URL::InputStreamOptions (post ? juce::URL::ParameterHandling::inPostData
                                                             : juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withNumRedirectsToFollow (0)
                             .withStatusCode (&status)
                             .withExtraHeaders (serviceRequestHeaders);

    const auto stream = url.createInputStream (options);
    requireThat (stream != nullptr, "Cannot connect. Check your internet connection.");
    requireThat (status != 409, "The release changed. Check for updates again.");
    requireThat (status == 200,
                 "Download service returned " + juce::String (status) + ". Try again later.");

    juce::MemoryBlock body;
    juce::HeapBlock<char> buffer (readBufferBytes);

    for (;;)
    {
        const auto count = stream->read (buffer, readBufferBytes);

        if (count <= 0)
            break;

        requireThat ((juce::int64) body.getSize() + count <= byteLimit,
                     "Service response exceeds the allowed size.");
        body.append (buffer, (size_t) count);

        if (progress)
            progress ("Downloading / " + juce::String ((double) body.getSize() / bytesPerMegabyte, 1)
                      + " MB");
    }

    return body;
}
} // namespace nv
