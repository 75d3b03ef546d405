#include "service/ServiceRequest.h"

#include "base/ProductVersion.h"

namespace nv
{
juce::String BodyPart::contentRange() const
{
    return "bytes " + juce::String (first) + "-" + juce::String (last) + "/" + juce::String (total);
}

juce::String serviceRequestHeaders (const std::optional<BodyPart>& part, juce::int64 from,
                                    const juce::String& validator)
{
    const auto everyRequest =
        juce::String ("Content-Type: application/json\r\nUser-Agent: Norvane-Installer/") + productVersion + "\r\n";
    const auto ifRange = validator.isNotEmpty() ? "If-Range: " + validator + "\r\n" : juce::String();

    if (part.has_value())
        return everyRequest + "Range: bytes=" + juce::String (part->first) + "-" + juce::String (part->last) + "\r\n"
               + ifRange;

    if (from > 0)
        return everyRequest + "Range: bytes=" + juce::String (from) + "-\r\n" + ifRange;

    return everyRequest;
}
} // namespace nv
