/*
 * Checks the length first, then each character, so an empty text passes only for length 0.
 */
#include "base/Hex.h"

namespace nv
{
bool isLowerHex (const juce::String& text, int length)
{
    if (text.length() != length)
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;

    return true;
}
} // namespace nv
