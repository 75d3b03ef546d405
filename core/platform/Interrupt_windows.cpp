#include "platform/Interrupt.h"

#include <cstring>

#include <windows.h>

namespace nv::platform
{
namespace
{
// The console calls its handler on a thread of its own, with nothing but what lives at
// namespace scope.
Cancellation* interruptTarget = nullptr;
const char* interruptRefusedNote = "";

BOOL WINAPI onConsoleEvent (DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;

    if (! interruptTarget->request())
    {
        DWORD written = 0;
        const auto error = GetStdHandle (STD_ERROR_HANDLE);
        WriteFile (error, interruptRefusedNote, (DWORD) std::strlen (interruptRefusedNote), &written, nullptr);
    }

    return TRUE;
}
} // namespace

void routeInterruptsTo (Cancellation& cancellation, const char* refusedNote)
{
    interruptTarget = &cancellation;
    interruptRefusedNote = refusedNote;
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}
} // namespace nv::platform
