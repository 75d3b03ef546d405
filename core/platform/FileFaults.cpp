/*
 * Keeps one process-wide pointer to the injector held by the living ScopedFileFaults, which
 * faultBefore calls through. While the pointer is null, faultBefore returns nothing.
 */
#include "platform/FileFaults.h"

#include <atomic>
#include <cassert>

namespace nv::platform
{
namespace
{
std::atomic<const FaultInjector*> injectorInPlace { nullptr };
} // namespace

ScopedFileFaults::ScopedFileFaults (FaultInjector faults) : injector (std::move (faults))
{
    // Points at the member, which lives until the destructor clears the pointer.
    [[maybe_unused]] const auto previous = injectorInPlace.exchange (&injector);
    assert (previous == nullptr);
}

ScopedFileFaults::~ScopedFileFaults()
{
    injectorInPlace.store (nullptr);
}

std::optional<InjectedFault> faultBefore (FileCall call)
{
    if (const auto* injector = injectorInPlace.load (std::memory_order_acquire))
        return (*injector) (call);

    return std::nullopt;
}
} // namespace nv::platform
