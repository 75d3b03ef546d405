#include "base/Utf8.h"

#include <cstring>

namespace nv
{
bool isWellFormedUtf8 (const char* bytes, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + size;

    while (p < end)
    {
        const auto lead = *p++;

        if (lead == 0)
            return false;

        if (lead < 0x80)
            continue;

        // The length of the sequence, and the range of its second byte that keeps it shortest,
        // out of the surrogates and at most U+10FFFF.
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (end - p < extra || *p < low || *p > high)
            return false;

        for (int i = 0; i < extra; ++i, ++p)
            if ((*p & 0xc0) != 0x80)
                return false;
    }

    return true;
}

bool isWellFormedUtf8 (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    return isWellFormedUtf8 (bytes, std::strlen (bytes));
}
} // namespace nv
