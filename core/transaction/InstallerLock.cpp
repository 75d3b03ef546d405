#include "transaction/InstallerLock.h"

#include "base/Failure.h"

namespace nv
{
InstallerLock::InstallerLock()
{
    requireThat (lock.tryAcquire ("NorvaneInstallerTransaction"), "Another Norvane installation is running.");
}
} // namespace nv
