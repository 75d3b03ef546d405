/*
 * Does nothing: the memory stays as it was allocated.
 */
#include "platform/LargePages.h"

namespace nv::platform
{
void adviseLargePages (void*, size_t) {}
} // namespace nv::platform
