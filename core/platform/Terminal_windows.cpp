/*
 * GetConsoleMode succeeds only for a console handle, so its success is the answer.
 */
#include "platform/Terminal.h"

#include <windows.h>

namespace nv::platform
{
bool isStandardOutputATerminal()
{
    DWORD mode = 0;
    return GetConsoleMode (GetStdHandle (STD_OUTPUT_HANDLE), &mode) != 0;
}
} // namespace nv::platform
