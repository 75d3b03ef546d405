#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nv::platform
{
/** A system-wide named lock, held from a successful tryAcquire until the object goes. It never
    waits for another holder, whether another process (of any user) or another thread of this
    one. The system frees it when the holding process ends, however it ends. */
class NamedLock
{
public:
    NamedLock();
    ~NamedLock();

    /** Takes the lock if it is free, within a millisecond; false when another holder has it.
        Throws "Cannot create the machine-wide installer lock (error " + code + ")." when the
        system cannot make a lock that every logon shares. */
    bool tryAcquire (const juce::String& name);

    /** Whether some holder, in any process or thread, this one's included, has the lock of that
        name now. Takes nothing; a lock that cannot be inquired counts as held. */
    static bool isHeld (const juce::String& name);

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
    JUCE_DECLARE_NON_COPYABLE (NamedLock)
};
} // namespace nv::platform
