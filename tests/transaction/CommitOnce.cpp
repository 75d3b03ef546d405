// One install or removal commit in a process of its own, for the tests that watch its system
// calls:
//   nv-commit-once STATE_FOLDER VST3_FOLDER STAGING_FOLDER EDITION VERSION
//   nv-commit-once STATE_FOLDER VST3_FOLDER --remove EDITION
// It runs under an installer lock of its own and trusts the tests' release key. Exits 1 with the
// failure's message on standard error.

#include "base/Failure.h"
#include "platform/ProcessList.h"
#include "transaction/InstallCommit.h"

#include <iostream>

int main (int argc, char** argv)
{
    const auto removes = argc == 5 && juce::String (argv[3]) == "--remove";

    if (argc != 6 && ! removes)
        return 2;

    const auto printProgress = [] (const nv::Progress& report) { std::cout << report.line << std::endl; };
    const nv::Installation installation { juce::File (argv[1]),
                                          { { "VST3", juce::File (argv[2]) } },
                                          {},
                                          NV_TEST_PUBLIC_KEY,
                                          {},
                                          nv::platform::runningProcessNames,
                                          [] { return juce::Time::currentTimeMillis() / 1000; },
                                          "NorvaneCommitOnce-" + juce::Uuid().toString() };

    try
    {
        if (removes)
        {
            nv::commitRemoval (installation, argv[4], printProgress, {});
            return 0;
        }

        const nv::Release release { argv[5], juce::String::repeatedString ("ab", 32), argv[4], "windows-x64",
                                    "receipt of " + juce::String (argv[5]) };
        nv::commitInstall (installation, release, juce::File (argv[3]), printProgress, {});
        return 0;
    }
    catch (const std::exception& failure)
    {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
