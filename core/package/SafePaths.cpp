#include "package/SafePaths.h"

#include "package/PackageLimits.h"

#include <regex>

namespace nv
{
namespace
{
using Characters = juce::CharPointer_UTF8;

/** The stem is the component up to its first dot, without the blanks around it: Windows opens
    the device for "NUL .txt" too. Checked without a regular expression or a copy for most
    components: this runs for every component of thousands of paths in a package. */
bool isReservedDeviceName (Characters start, Characters end)
{
    auto stemEnd = start;

    while (stemEnd != end && *stemEnd != '.')
        ++stemEnd;

    while (start != stemEnd && juce::CharacterFunctions::isWhitespace (*start))
        ++start;

    auto stemLength = start.lengthUpTo (stemEnd);

    for (auto last = stemEnd; stemLength > 0 && juce::CharacterFunctions::isWhitespace (*--last);)
        --stemLength;

    // Every device name has three or four letters: most components are done here.
    if (stemLength < 3 || stemLength > 4)
        return false;

    const auto stem = juce::String (start, (size_t) stemLength).toUpperCase();

    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;

    if (stem.length() != 4 || ! (stem.startsWith ("COM") || stem.startsWith ("LPT")))
        return false;

    // COM1 to COM9 and LPT1 to LPT9, and the ports Windows also opens when named with a
    // superscript one, two or three.
    static const juce::String superscriptDigits (juce::CharPointer_UTF8 ("\xc2\xb9\xc2\xb2\xc2\xb3"));
    const auto last = stem.getLastCharacter();
    return (last >= '1' && last <= '9') || superscriptDigits.containsChar (last);
}

/** A character that no component may hold: a control character, a separator of Windows paths or
    drives, or one that Windows reserves for wildcards and redirection. */
bool isForbiddenCharacter (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?'
           || c == '*';
}
} // namespace

bool matchesPattern (const juce::String& text, const char* pattern)
{
    return std::regex_match (text.toStdString(), std::regex (pattern, std::regex::ECMAScript));
}

bool isSafeArchivePath (const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar ('/'))
        return false;

    // One pass over the characters, without a copy of any component. A component must not be
    // empty, nor end with a dot (which rules out "." and "..") or a blank, which Windows drops.
    auto componentStart = path.getCharPointer();
    juce::juce_wchar previous = 0;
    int length = 0;

    for (auto p = path.getCharPointer();; ++p, ++length)
    {
        const auto c = *p;

        if (c == 0 || c == '/')
        {
            if (p == componentStart || previous == '.' || previous == ' ' || isReservedDeviceName (componentStart, p))
                return false;

            if (c == 0)
                return length <= maxArchivePathLength;

            componentStart = p + 1;
        }
        else if (isForbiddenCharacter (c))
        {
            return false;
        }

        previous = c;
    }
}
} // namespace nv
