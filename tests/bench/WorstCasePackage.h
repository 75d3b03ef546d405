#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <vector>

namespace nv::bench
{
double secondsSince (std::chrono::steady_clock::time_point start);

/** A program's run: its exit code, its time and the peak resident memory of its process. */
struct Run
{
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;
};

/** Runs a command to its end, in workingFolder when given, its standard output discarded or,
    with output given, added to it line by line. */
Run run (const std::vector<std::string>& arguments, const juce::File& workingFolder = {},
         juce::StringArray* output = nullptr);

/** Makes, with norvane-release in a process of its own, the largest legal Premium package
    of the installer's limits as they bind in practice: about 80 MiB expanding to about 236 MiB,
    three large files and three thousand small ones, compressible about three to one like plug-in
    binaries and their resources, of the version given. With a binary seed, the main plug-in's
    binary is a 4 MiB x64 image of code drawn from that seed. Returns false when the tool fails. */
bool makeWorstCasePackage (const juce::File& bundlesFolder, const juce::File& package,
                           const juce::String& version = "2.0.1", unsigned binarySeed = 0);

/** makeWorstCasePackage into work's "packages" folder, as the release service offers it, with
    its bundles in work's "bundles" folder, saying so on standard output. Returns the package, or
    no file when the tool fails, having said so on standard error. */
juce::File offerWorstCasePackage (const juce::File& work);
} // namespace nv::bench
