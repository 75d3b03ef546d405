#include "platform/HttpExchange.h"

namespace nv::platform
{
namespace
{
constexpr int readBufferBytes = 65536;
} // namespace

bool exchangeHttp (const juce::URL& url, bool post, const char* headers, int timeoutMs, const HttpAnswer& answer)
{
    int status = 0;
    const auto options = juce::URL::InputStreamOptions (post ? juce::URL::ParameterHandling::inPostData
                                                             : juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withNumRedirectsToFollow (0)
                             .withStatusCode (&status)
                             .withExtraHeaders (headers);

    const auto stream = url.createInputStream (options);

    if (stream == nullptr)
        return false;

    answer.status (status);
    juce::HeapBlock<char> buffer (readBufferBytes);

    for (;;)
    {
        const auto count = stream->read (buffer, readBufferBytes);

        if (count <= 0)
            return true;

        answer.body (buffer, (size_t) count);
    }
}
} // namespace nv::platform
