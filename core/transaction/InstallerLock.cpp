#include "transaction/InstallerLock.h"

#include "base/Failure.h"

namespace nv
{
InstallerLock::InstallerLock()
{
    requireThat (lock.tryAcquire ("NorvaneInstallerTransaction"), "Another Norvane installation is running.",
                 Failure::Retry::later);
}
} // namespace nv
