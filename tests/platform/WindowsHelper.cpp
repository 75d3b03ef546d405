// A Windows program that the platform tests start: "sleep" waits a minute, so that a copy under
// an audio host's name shows in the process list; "hold-lock FILE" takes the installer lock,
// creates FILE to say so, and waits until it is killed.

#include "transaction/InstallerLock.h"

#include <windows.h>

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";

    if (mode == "sleep")
    {
        Sleep (60000);
        return 0;
    }

    if (mode == "hold-lock" && argc > 2)
    {
        const nv::InstallerLock lock;
        juce::File (juce::String::fromUTF8 (argv[2])).create();
        Sleep (INFINITE);
    }

    return 2;
}
