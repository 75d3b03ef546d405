/*
 * Asks about the descriptor itself, so redirected output gives false.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace nv::platform
{
bool isStandardOutputATerminal()
{
    return isatty (STDOUT_FILENO) == 1;
}
} // namespace nv::platform
