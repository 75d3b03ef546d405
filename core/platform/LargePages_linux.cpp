#include "platform/LargePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace nv::platform
{
void adviseLargePages (void* data, size_t size)
{
    const auto pageSize = (uintptr_t) sysconf (_SC_PAGESIZE);
    const auto start = ((uintptr_t) data + pageSize - 1) & ~(pageSize - 1);
    const auto end = ((uintptr_t) data + size) & ~(pageSize - 1);

    // Advice only: where the kernel declines, the memory works as before.
    if (end > start)
        madvise ((void*) start, end - start, MADV_HUGEPAGE);
}
} // namespace nv::platform
