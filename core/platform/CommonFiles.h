#pragma once

#include <juce_core/juce_core.h>

namespace nv::platform
{
/** The system-wide folder for shared program files: on Windows the known folder
    FOLDERID_ProgramFilesCommon. On Linux the absolute path in CommonProgramFiles, else the
    Common Files folder of the user's Wine prefix ($WINEPREFIX, else ~/.wine) when the prefix
    holds a drive_c folder. Throws "Cannot locate Common Files.". */
juce::File commonFilesFolder();
} // namespace nv::platform
