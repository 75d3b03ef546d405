#include "package/Digest.h"

#include "base/Failure.h"
#include "platform/Sha256.h"

namespace nv
{
namespace
{
constexpr int readBufferBytes = 1 << 18;
} // namespace

juce::String sha256Hex (const void* data, size_t size)
{
    platform::Sha256 digest;
    digest.add (data, size);
    return digest.hex();
}

juce::String fileSha256Hex (const juce::File& file)
{
    juce::FileInputStream in (file);
    requireThat (in.openedOk(), "Cannot read " + file.getFileName());

    platform::Sha256 digest;
    juce::HeapBlock<char> buffer (readBufferBytes);

    for (int count; (count = in.read (buffer, readBufferBytes)) > 0;)
        digest.add (buffer, (size_t) count);

    requireThat (in.getStatus().wasOk(), "Cannot read " + file.getFileName());
    return digest.hex();
}
} // namespace nv
