// One update of an installation's chain of keys, ended at the n-th file-system call it makes as
// a kill would end it: at once, with nothing cleaned up. Arguments: the state folder, the
// service's origin, the file of the first root, n (0 for none). Exits with 0 when the update
// ran to its end, 1 when it failed, 9 when it was ended.

#include "service/RootWalk.h"
#include "base/Installation.h"
#include "platform/FileFaults.h"

#include <cstdlib>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 5)
        return 2;

    nv::Installation installation;
    installation.stateFolder = juce::File (argv[1]);
    installation.service.origin = argv[2];
    installation.trustedRoot = juce::File (argv[3]).loadFileAsString();
    installation.now = [] { return juce::Time::currentTimeMillis() / 1000; };

    const int endAt = std::atoi (argv[4]);
    int calls = 0;
    nv::platform::ScopedFileFaults ending (
        [&] (nv::platform::FileCall) -> std::optional<nv::platform::InjectedFault>
        {
            if (++calls == endAt)
                std::_Exit (9);

            return std::nullopt;
        });

    try
    {
        std::cout << "root " << nv::updateTrustRoot (installation).version << std::endl;
        return 0;
    }
    catch (const std::exception& failure)
    {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
