// Arbitrary bytes as the name of a package entry, through the rules that decide whether it may
// be joined to the staging folder on Windows. A name the rules accept must keep that promise,
// checked here on the bytes themselves: joined as written it stays inside the folder (no root,
// no empty, "." or ".." component), and Windows can create every component of it as an
// ordinary file name, no device among them.

#include "base/Utf8.h"
#include "package/SafePaths.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
bool equalsIgnoringAsciiCase (std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;

    for (size_t i = 0; i < text.size(); ++i)
        if ((text[i] >= 'a' && text[i] <= 'z' ? text[i] - 'a' + 'A' : text[i]) != upper[i])
            return false;

    return true;
}

/** Windows opens a device for these stems, whatever follows their first dot. */
bool namesADevice (std::string_view component)
{
    auto stem = component.substr (0, component.find ('.'));

    while (! stem.empty() && stem.front() == ' ')
        stem.remove_prefix (1);

    while (! stem.empty() && stem.back() == ' ')
        stem.remove_suffix (1);

    for (const auto* device : { "CON", "PRN", "AUX", "NUL" })
        if (equalsIgnoringAsciiCase (stem, device))
            return true;

    for (const auto* port : { "COM", "LPT" })
        for (const auto* number : { "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3" })
            if (equalsIgnoringAsciiCase (stem, std::string (port) + number))
                return true;

    return false;
}

bool isWindowsFileName (std::string_view component)
{
    if (component.empty() || component == "." || component == ".." || component.back() == '.' || component.back() == ' '
        || namesADevice (component))
        return false;

    for (const auto byte : component)
        if ((unsigned char) byte < 0x20 || byte == 0x7f
            || std::string_view ("<>:\"|?*\\").find (byte) != std::string_view::npos)
            return false;

    return true;
}

bool holdsOnlyWindowsFileNames (std::string_view path)
{
    for (size_t start = 0;;)
    {
        const auto end = path.find ('/', start);

        if (! isWindowsFileName (path.substr (start, end - start)))
            return false;

        if (end == std::string_view::npos)
            return true;

        start = end + 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);

    // Entry names reach the rules only once they are known to be well-formed UTF-8.
    if (! nv::isWellFormedUtf8 (bytes, size))
        return 0;

    const auto path = juce::String::fromUTF8 (bytes, (int) size);

    if (! nv::isSafeArchivePath (path))
        return 0;

    if (path.length() > 700 || ! holdsOnlyWindowsFileNames (std::string_view (bytes, size)))
        std::abort();

    return 0;
}
