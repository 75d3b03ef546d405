// A second installer process for the lock tests: nv-lock-holder hold|try NAME. "hold" takes the
// installer lock of that name, says "held" and keeps it until it is killed; "try" takes it and
// lets it go at once. Exits 1 with the failure's message when the lock is taken.

#include "base/Failure.h"
#include "transaction/InstallerLock.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    try
    {
        const nv::InstallerLock lock (argv[2]);

        if (std::strcmp (argv[1], "hold") == 0)
        {
            std::printf ("held\n");
            std::fflush (stdout);

            for (;;)
                pause();
        }

        return 0;
    }
    catch (const nv::Failure& failure)
    {
        std::fprintf (stderr, "%s\n", failure.what());
        return 1;
    }
}
