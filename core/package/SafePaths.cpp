#include "package/SafePaths.h"

#include "package/PackageLimits.h"

#include <regex>

namespace nv
{
namespace
{
/** The stem is the component up to its first dot: Windows opens the device for NUL.txt too.
    Checked without a regular expression: this runs for every component of thousands of paths
    in a package. */
bool isReservedDeviceName (const juce::String& component)
{
    const auto trimmed = component.upToFirstOccurrenceOf (".", false, false).trim();

    // Every device name has three or four letters: most names are done here.
    if (trimmed.length() < 3 || trimmed.length() > 4)
        return false;

    const auto stem = trimmed.toUpperCase();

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

bool hasControlCharacter (const juce::String& component)
{
    for (auto p = component.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;

    return false;
}

bool isSafeComponent (const juce::String& component)
{
    return ! component.containsAnyOf ("<>\"|?*") && component.isNotEmpty() && component != "." && component != ".."
           && ! component.endsWithChar ('.') && ! component.endsWithChar (' ') && ! hasControlCharacter (component)
           && ! isReservedDeviceName (component);
}
} // namespace

bool matchesPattern (const juce::String& text, const char* pattern)
{
    return std::regex_match (text.toStdString(), std::regex (pattern, std::regex::ECMAScript));
}

bool isSafeArchivePath (const juce::String& path)
{
    if (path.isEmpty() || path.length() > maxArchivePathLength || path.startsWithChar ('/')
        || path.containsAnyOf ("\\:"))
        return false;

    juce::StringArray components;
    components.addTokens (path, "/", "");

    for (const auto& component : components)
        if (! isSafeComponent (component))
            return false;

    return true;
}
} // namespace nv
