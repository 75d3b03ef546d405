#pragma once

#include "base/Cancellation.h"

namespace nv::platform
{
/** From now on, an interrupt from the terminal (Ctrl+C, and Ctrl+Break on Windows) requests the
    cancellation instead of ending the process. One that the cancellation refuses, because the
    commit has begun, writes refusedNote (a whole line, with its line end) to standard error and
    is otherwise ignored. Both must last until the process ends. */
void routeInterruptsTo (Cancellation& cancellation, const char* refusedNote);
} // namespace nv::platform
