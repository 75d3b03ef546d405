#include "ReleaseSummary.h"

namespace nv
{
namespace
{
/** Megabytes, or whole kilobytes below one, which a megabyte's tenths would show as nothing. */
juce::String sizeOf (juce::int64 bytes)
{
    return bytes < 1048576 ? juce::String ((bytes + 1023) / 1024) + " KB" : megabytes (bytes) + " MB";
}

juce::String downloadPart (juce::int64 downloadBytes, const std::optional<ChangedFilesFetched>& fetched)
{
    if (fetched.has_value())
        return "Downloaded " + sizeOf (fetched->fetched) + " of " + sizeOf (fetched->size)
               + ": only the files that changed. ";

    return downloadBytes > 0 ? "Download: " + sizeOf (downloadBytes) + ". " : juce::String();
}
} // namespace

juce::String releaseSummaryLine (juce::int64 downloadBytes, const std::optional<ChangedFilesFetched>& fetched,
                                 const juce::String& folder, const juce::Font& font, int width)
{
    if (folder.isEmpty())
        return downloadPart (downloadBytes, fetched).trimEnd();

    const auto start = downloadPart (downloadBytes, fetched) + "Installs into ";
    const auto line = [&] (const juce::String& shown) { return start + shown + "."; };

    if (font.getStringWidthFloat (line (folder)) <= (float) width)
        return line (folder);

    for (int cut = 1; cut < folder.length(); ++cut)
        if (const auto shortened = line ("..." + folder.substring (cut));
            font.getStringWidthFloat (shortened) <= (float) width)
            return shortened;

    return line ("...");
}
} // namespace nv
