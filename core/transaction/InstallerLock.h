#pragma once

#include "platform/NamedLock.h"

namespace nv
{
/** The one installation transaction of the machine: the lock of that name, held for the life of
    the object, on the stack of the job that commits or recovers. Never waits: throws "Another
    Norvane installation is running." when another installer process, or another thread of this
    one, holds it. A lock left by an installer that died is free again. */
class InstallerLock
{
public:
    explicit InstallerLock (const juce::String& name);

private:
    platform::NamedLock lock;
    JUCE_DECLARE_NON_COPYABLE (InstallerLock)
};

/** Throws what InstallerLock throws when another holder, in any process or thread, has the lock of
    that name now; takes nothing and holds nothing, so the answer may change at once. What a job
    that would spend minutes before it takes the lock asks first. */
void refuseWhileAnotherInstallationRuns (const juce::String& name);
} // namespace nv
