#pragma once

#include "base/Installation.h"

namespace nv
{
/** The installation the programs serve, as the window and the command line build it once: the
    state folder Common Files + "Norvane/Installer", the single plug-in root "VST3" at Common
    Files + "VST3", the release service and key compiled into the build, the system's process
    list and clock, and the machine-wide lock "NorvaneInstallerTransaction". Touches nothing.
    Throws "Cannot locate Common Files.". */
Installation thisMachine();
} // namespace nv
