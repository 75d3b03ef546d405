#include "platform/NamedLock.h"

namespace nv::platform
{
// JUCE's InterProcessLock is the named mutex here: "Global\" + name, else "Local\" + name,
// created with initial ownership, and otherwise waited for; an abandoned mutex is taken over.
struct NamedLock::Holder
{
    explicit Holder (const juce::String& name) : lock (name) {}
    ~Holder() { lock.exit(); }

    juce::InterProcessLock lock;
};

NamedLock::NamedLock() = default;
NamedLock::~NamedLock() = default;

bool NamedLock::tryAcquire (const juce::String& name)
{
    auto candidate = std::make_unique<Holder> (name);

    if (! candidate->lock.enter (1))
        return false;

    holder = std::move (candidate);
    return true;
}
} // namespace nv::platform
