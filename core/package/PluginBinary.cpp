#include "package/PluginBinary.h"

#include "base/Catalogue.h"
#include "base/Failure.h"

namespace nv
{
namespace
{
constexpr juce::int64 peOffsetPosition = 60;
constexpr int minPeOffset = 64;
constexpr int peSignature = 0x4550;
constexpr int machineAmd64 = 0x8664;
} // namespace

void checkPluginBinary (const juce::File& bundle, const juce::String& format)
{
    requireThat (format == vst3Format.name, "Unsupported plugin format.");

    juce::FileInputStream in (bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName()));
    char dosSignature[2] {};
    requireThat (in.openedOk() && in.read (dosSignature, 2) == 2 && dosSignature[0] == 'M' && dosSignature[1] == 'Z',
                 "Plugin PE header missing.");

    // Past the end of the file the reads give zero, so a short file fails the checks after the seek.
    const auto peOffset = in.setPosition (peOffsetPosition) ? in.readInt() : -1;
    requireThat (peOffset >= minPeOffset && peOffset <= maxPeOffset && in.setPosition (peOffset), "Invalid PE offset.");

    const auto signature = in.readInt();
    const auto machine = (juce::uint16) in.readShort();
    requireThat (signature == peSignature && machine == machineAmd64, "Plugin is not Windows x64.");
}
} // namespace nv
