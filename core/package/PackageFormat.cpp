#include "package/PackageFormat.h"

namespace nv
{
juce::String checksumRecord (const juce::String& sha256, const juce::String& relativePath)
{
    return sha256 + "  " + relativePath;
}
} // namespace nv
