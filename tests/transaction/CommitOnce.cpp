// One install or removal commit in a process of its own, for the tests that watch its system
// calls:
//   nv-commit-once STATE_FOLDER VST3_FOLDER STAGING_FOLDER EDITION VERSION
//   nv-commit-once STATE_FOLDER VST3_FOLDER --remove EDITION keep|remove   (the shared plug-in)
// Exits 1 with the failure's message on standard error.

#include "base/Failure.h"
#include "transaction/InstallCommit.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 6)
        return 2;

    const auto printProgress = [] (const nv::Progress& report) { std::cout << report.line << std::endl; };
    const nv::InstallRoots folders { { "VST3", juce::File (argv[2]) } };

    try
    {
        if (juce::String (argv[3]) == "--remove")
        {
            const auto shared = juce::String (argv[5]) == "keep" ? nv::SharedPlugin::keep : nv::SharedPlugin::remove;
            nv::commitRemoval (argv[4], shared, juce::File (argv[1]), folders, printProgress, {});
            return 0;
        }

        const nv::Release release { argv[5], juce::String::repeatedString ("ab", 32), argv[4], "windows-x64",
                                    "receipt of " + juce::String (argv[5]) };
        nv::commitInstall (release, juce::File (argv[3]), juce::File (argv[1]), folders, printProgress, {});
        return 0;
    }
    catch (const std::exception& failure)
    {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
