#include "platform/CommonFiles.h"

#include "base/Failure.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace nv::platform
{
juce::File commonFilesFolder()
{
    // The system allocates the path, and must free it even when the call fails.
    PWSTR path = nullptr;
    const auto result = SHGetKnownFolderPath (FOLDERID_ProgramFilesCommon, 0, nullptr, &path);
    const juce::ScopeGuard freePath { [path] { CoTaskMemFree (path); } };

    requireThat (SUCCEEDED (result), "Cannot locate Common Files.");
    return juce::File (juce::String (path));
}
} // namespace nv::platform
