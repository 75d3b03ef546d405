// Stages a worst-case legal package and compares it with what a shell would do: sha256sum of the
// archive, unzip -q, then sha256sum -c of the checksum list. The package (about 80 MiB expanding
// to about 230 MiB: three large files and thousands of small ones) is made by the vendor's tool
// in a process of its own, and each staging runs in a fresh process of this program, so that the
// figures hold only staging: its time, and the peak resident memory of the process.
//   nv-staging-benchmark [WORK_FOLDER]          (a folder on the disk to measure; default: the
//                                                system's temporary folder)

#include "WorstCasePackage.h"
#include "package/Digest.h"
#include "package/PackageStaging.h"
#include "release/Release.h"

#include <algorithm>
#include <cstdio>

namespace
{
using nv::bench::run;
using nv::bench::secondsSince;

constexpr int rounds = 3;

/** In a process of its own: reads the package as a download leaves it, then stages it and
    writes the seconds staging took to resultFile. */
int stageOnce (const juce::File& package, const juce::String& sha256, const juce::File& staging,
               const juce::File& resultFile)
{
    juce::MemoryBlock bytes;
    package.loadFileAsData (bytes);
    const nv::Release release { "2.0.1", sha256, "Premium", "windows-x64", "{}", {}, 0 };

    const auto start = std::chrono::steady_clock::now();
    nv::verifyAndStagePackage (bytes, release, staging, nv::BinaryCheck::windowsX64);
    resultFile.replaceWithText (juce::String (secondsSince (start), 6));
    return 0;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 6 && juce::String (argv[1]) == "--stage")
        return stageOnce (juce::File (argv[2]), argv[3], juce::File (argv[4]), juce::File (argv[5]));

    const auto parent = argc > 1 ? juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]))
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto work = parent.getNonexistentChildFile ("nv-staging-benchmark", "", false);
    work.createDirectory();
    const juce::ScopeGuard removeWork { [&] { work.deleteRecursively (false); } };
    const auto package = work.getChildFile ("Norvane-Tessary-Premium-2.0.1-Windows-x64-STABLE.zip");

    std::printf ("Making the package with norvane-release...\n");
    const auto start = std::chrono::steady_clock::now();

    if (! nv::bench::makeWorstCasePackage (work.getChildFile ("bundles"), package))
    {
        std::fprintf (stderr, "norvane-release package failed\n");
        return 1;
    }

    const auto madeSeconds = secondsSince (start);
    const auto sha256 = nv::fileSha256Hex (package);
    juce::int64 expanded = 0;
    int entries = 0;
    {
        juce::ZipFile zip (package);
        entries = zip.getNumEntries();

        for (int i = 0; i < entries; ++i)
            expanded += zip.getEntry (i)->uncompressedSize;
    }

    std::printf ("Package: %.1f MiB, %d entries, expanding to %.1f MiB (made in %.1f s)\n\n",
                 (double) package.getSize() / 1048576.0, entries, (double) expanded / 1048576.0, madeSeconds);

    std::vector<double> staged, pipeline;
    long peakKiB = 0;
    const auto self =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    for (int round = 0; round < rounds; ++round)
    {
        const auto staging = work.getChildFile ("stage-" + juce::String (round));
        const auto result = work.getChildFile ("result");
        const auto stage = run ({ self, "--stage", package.getFullPathName().toStdString(), sha256.toStdString(),
                                  staging.getFullPathName().toStdString(), result.getFullPathName().toStdString() });

        if (stage.exitCode != 0)
        {
            std::fprintf (stderr, "staging failed\n");
            return 1;
        }

        staged.push_back (result.loadFileAsString().getDoubleValue());
        peakKiB = std::max (peakKiB, stage.peakKiB);
        staging.deleteRecursively (false);

        const auto unzipped = work.getChildFile ("unzip-" + juce::String (round));
        const auto start = std::chrono::steady_clock::now();
        const auto hashed = run ({ "sha256sum", package.getFullPathName().toStdString() });
        const auto expandedByUnzip = run (
            { "unzip", "-q", package.getFullPathName().toStdString(), "-d", unzipped.getFullPathName().toStdString() });
        const auto checked = run ({ "sha256sum", "-c", "--quiet", "BUNDLE-SHA256SUMS.txt" },
                                  unzipped.getChildFile ("Norvane-Tessary-Premium-2.0.1-Windows-x64-STABLE"));
        pipeline.push_back (secondsSince (start));
        unzipped.deleteRecursively (false);

        if (hashed.exitCode != 0 || expandedByUnzip.exitCode != 0 || checked.exitCode != 0)
        {
            std::fprintf (stderr, "the sha256sum, unzip, sha256sum -c pipeline failed\n");
            return 1;
        }

        std::printf ("round %d: verifyAndStagePackage %.3f s   sha256sum + unzip -q + sha256sum -c %.3f s\n", round + 1,
                     staged.back(), pipeline.back());
    }

    const auto packageMiB = (double) package.getSize() / 1048576.0;
    std::printf ("\nmedian of %d: staging %.3f s, pipeline %.3f s, pipeline / staging = %.2f (goal: at least 2)\n",
                 rounds, median (staged), median (pipeline), median (pipeline) / median (staged));
    std::printf ("peak resident memory of the staging process: %.1f MiB = package %.1f MiB + %.1f MiB (goal: at most + "
                 "32 MiB)\n",
                 peakKiB / 1024.0, packageMiB, peakKiB / 1024.0 - packageMiB);
    return 0;
}
