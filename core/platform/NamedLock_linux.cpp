#include "platform/NamedLock.h"

#include <cstring>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nv::platform
{
// A unix socket bound to an abstract name: a second bind of the name fails at once, from any
// thread, process or user, and the kernel frees the name when the socket's process ends. No file
// is left behind. (JUCE's InterProcessLock takes fcntl record locks here, which belong to the
// whole process: a second thread would enter at once.)
struct NamedLock::Holder
{
    explicit Holder (int socketToKeep) : socket (socketToKeep) {}
    ~Holder() { close (socket); }

    int socket;
};

NamedLock::NamedLock() = default;
NamedLock::~NamedLock() = default;

bool NamedLock::tryAcquire (const juce::String& name)
{
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto* bytes = name.toRawUTF8();
    const auto length = std::min (std::strlen (bytes), sizeof (address.sun_path) - 1);
    std::memcpy (address.sun_path + 1, bytes, length);

    if (bind (fd, reinterpret_cast<const sockaddr*> (&address),
              (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length))
        != 0)
    {
        close (fd);
        return false;
    }

    holder = std::make_unique<Holder> (fd);
    return true;
}

bool NamedLock::isHeld (const juce::String& name)
{
    // The bind that would take the lock tells, and the probe lets it go at once.
    NamedLock probe;
    return ! probe.tryAcquire (name);
}
} // namespace nv::platform
