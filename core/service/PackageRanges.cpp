#include "service/PackageRanges.h"

#include <memory>

namespace nv
{
PackageRanges packageRangesOf (const ServiceClient& client, const PackageIndex& index)
{
    const juce::URL url (client.endpoint.origin + index.path);
    auto validator = std::make_shared<juce::String>();

    return [client, url, validator, total = index.size] (juce::int64 first, juce::int64 last,
                                                         const ProgressCallback& progress)
    {
        return receivePart ({ client.endpoint, client.cancellation, progress }, url, { first, last, total }, *validator,
                            client.endpoint.downloadStallMs, transferDeadlineMs (last - first + 1));
    };
}
} // namespace nv
