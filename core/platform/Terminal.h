#pragma once

namespace nv::platform
{
/** True when standard output is a terminal (a console on Windows) rather than a file or a pipe,
    so that a line may be redrawn in place. */
bool isStandardOutputATerminal();
} // namespace nv::platform
