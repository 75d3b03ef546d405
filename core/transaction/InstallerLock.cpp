#include "transaction/InstallerLock.h"

#include "base/Failure.h"

namespace nv
{
InstallerLock::InstallerLock (const juce::String& name)
{
    requireThat (lock.tryAcquire (name), "Another Norvane installation is running.", Failure::Kind::later,
                 Failure::Reason::anotherInstallation);
}
} // namespace nv
