#include "transaction/InstallerLock.h"

#include "base/Failure.h"

namespace nv
{
namespace
{
constexpr const char* anotherInstallation = "Another Norvane installation is running.";
}

InstallerLock::InstallerLock (const juce::String& name)
{
    requireThat (lock.tryAcquire (name), anotherInstallation, Failure::Kind::later,
                 Failure::Reason::anotherInstallation);
}

void refuseWhileAnotherInstallationRuns (const juce::String& name)
{
    requireThat (! platform::NamedLock::isHeld (name), anotherInstallation, Failure::Kind::later,
                 Failure::Reason::anotherInstallation);
}
} // namespace nv
