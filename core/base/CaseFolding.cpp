#include "base/CaseFolding.h"

#include <algorithm>
#include <iterator>

namespace nv
{
namespace
{
struct Folding
{
    juce::juce_wchar from, to;
};

// Sorted by the code point folded, as Unicode lists them.
constexpr Folding foldings[] = {
#include "CaseFoldingTable.inc"
};

juce::juce_wchar fold (juce::juce_wchar c)
{
    const auto found =
        std::lower_bound (std::begin (foldings), std::end (foldings), c,
                          [] (const Folding& entry, juce::juce_wchar value) { return entry.from < value; });
    return found != std::end (foldings) && found->from == c ? found->to : c;
}
} // namespace

juce::String foldCase (const juce::String& text)
{
    juce::String folded;
    folded.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        folded += fold (p.getAndAdvance());

    return folded;
}
} // namespace nv
