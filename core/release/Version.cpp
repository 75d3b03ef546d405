#include "release/Version.h"

#include "base/Failure.h"

#include <tuple>

namespace nv
{
namespace
{
constexpr size_t maxDigits = 6;

/** Reads one to six digits at pos into value; false when there are none or more than six. */
bool readNumber (const std::string& text, size_t& pos, uint32_t& value)
{
    size_t digits = 0;
    value = 0;

    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        if (++digits > maxDigits)
            return false;

        value = value * 10 + (uint32_t) (text[pos++] - '0');
    }

    return digits > 0;
}
} // namespace

ParsedVersion parseVersion (const std::string& text)
{
    ParsedVersion version;
    size_t pos = 0;

    if (! readNumber (text, pos, version.major) || pos >= text.size() || text[pos++] != '.')
        return version;

    if (! readNumber (text, pos, version.minor) || pos >= text.size() || text[pos++] != '.')
        return version;

    if (! readNumber (text, pos, version.patch))
        return version;

    if (pos < text.size())
    {
        static const std::string betaSuffix = "-beta.";

        if (text.compare (pos, betaSuffix.size(), betaSuffix) != 0)
            return version;

        pos += betaSuffix.size();

        if (! readNumber (text, pos, version.beta) || pos != text.size())
            return version;
    }

    version.valid = true;
    return version;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto left = parseVersion (a.toStdString());
    const auto right = parseVersion (b.toStdString());
    requireThat (left.valid && right.valid, "Invalid version.");

    const auto l = std::tie (left.major, left.minor, left.patch, left.beta);
    const auto r = std::tie (right.major, right.minor, right.patch, right.beta);
    return l < r ? -1 : (r < l ? 1 : 0);
}
} // namespace nv
