#include "base/CaseFolding.h"

#include <algorithm>
#include <iterator>
#include <vector>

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
    // Of the ASCII letters, the table folds exactly the capitals; every name of a package is
    // mostly ASCII.
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;

    const auto found =
        std::lower_bound (std::begin (foldings), std::end (foldings), c,
                          [] (const Folding& entry, juce::juce_wchar value) { return entry.from < value; });
    return found != std::end (foldings) && found->from == c ? found->to : c;
}
} // namespace

juce::String foldCase (const juce::String& text)
{
    std::vector<juce::juce_wchar> folded;
    folded.reserve ((size_t) text.length() + 1);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        folded.push_back (fold (p.getAndAdvance()));

    folded.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (folded.data()));
}
} // namespace nv
