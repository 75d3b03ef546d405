#include "platform/CommonFiles.h"

#include "base/Failure.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace nv::platform
{
juce::File commonFilesFolder()
{
    PWSTR path = nullptr;
    const auto result = SHGetKnownFolderPath (FOLDERID_ProgramFilesCommon, 0, nullptr, &path);

    if (FAILED (result))
    {
        CoTaskMemFree (path);
        throw Failure ("Cannot locate Common Files.");
    }

    const juce::File folder { juce::String (path) };
    CoTaskMemFree (path);
    return folder;
}
} // namespace nv::platform
