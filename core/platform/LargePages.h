#pragma once

#include <cstddef>

namespace nv::platform
{
/** Asks the system to back the memory, where it can, with large pages: a block filled once from
    end to end then costs one page fault per large page instead of one per 4 KiB. Only the pages
    touched become resident either way. Linux advises transparent huge pages; Windows gives large
    pages only to processes holding the lock-memory privilege, so there it leaves the memory as
    it is. */
void adviseLargePages (void* data, size_t size);
} // namespace nv::platform
