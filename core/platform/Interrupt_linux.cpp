#include "platform/Interrupt.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace nv::platform
{
namespace
{
// A signal handler reaches nothing but what lives at namespace scope.
Cancellation* interruptTarget = nullptr;
const char* interruptRefusedNote = "";

extern "C" void onInterrupt (int)
{
    if (interruptTarget->request())
        return;

    // write() is one of the few calls a signal handler may make; a note that cannot be written
    // changes nothing.
    [[maybe_unused]] const auto written =
        write (STDERR_FILENO, interruptRefusedNote, std::strlen (interruptRefusedNote));
}
} // namespace

void routeInterruptsTo (Cancellation& cancellation, const char* refusedNote)
{
    interruptTarget = &cancellation;
    interruptRefusedNote = refusedNote;

    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
}
} // namespace nv::platform
