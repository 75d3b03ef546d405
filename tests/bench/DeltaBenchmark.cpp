// Updates the worst-case package's Premium 2.0.0 to 2.0.1, which changes only the 4 MiB binary of
// Tessary Premium, with the headless installer (norvane-installer-cli install Premium, each run a
// process of its own) from the vendor's release service on loopback, and prints:
//   - the bytes the update fetched, against the changed binary's compressed size;
//   - the time of that update against an update of the same release that downloads the whole
//     package (the same machine without the receipt that lets the installer fetch only changes);
//   - the peak resident memory of each, against the program's own (norvane-installer-cli status).
//   nv-delta-benchmark [WORK_FOLDER]          (default: the system's temporary folder)

#include "WorstCasePackage.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "package/ArchiveLayout.h"

#include <cstdio>

namespace
{
constexpr double mebibyte = 1048576.0;
constexpr double kibibyte = 1024.0;

/** The compressed size of the entry whose name ends with the text, as the package's central
    directory records it; -1 when there is none. */
juce::int64 compressedSizeOf (const juce::File& package, const juce::String& nameEnd)
{
    juce::MemoryBlock bytes;
    package.loadFileAsData (bytes);
    const nv::WholePackage whole (bytes);
    const auto field = [&] (juce::int64 offset, int length)
    {
        juce::uint32 value = 0;

        for (int i = length; i-- > 0;)
            value = value << 8 | whole.bytesAt (offset + i, 1)[0];

        return value;
    };

    for (const auto record : nv::checkDirectoryLayout (whole).records)
    {
        const auto* name = reinterpret_cast<const char*> (whole.bytesAt (record + 46, field (record + 28, 2)));

        if (juce::String::fromUTF8 (name, (int) field (record + 28, 2)).endsWith (nameEnd))
            return field (record + 20, 4);
    }

    return -1;
}

/** Installs Premium with the headless installer from the service offering the packages folder,
    into the Common Files folder the environment names; exits the benchmark when it fails. */
nv::bench::Run installPremium (const juce::File& packages, juce::StringArray& output)
{
    const nv::test::ReleaseServiceProcess service (packages);

    if (! service.isListening())
    {
        std::fprintf (stderr, "the release service did not start on port %d\n", NV_TEST_SERVICE_PORT);
        std::exit (1);
    }

    output.clear();
    const auto run = nv::bench::run ({ NV_INSTALLER_CLI, "install", "Premium" }, {}, &output);

    if (run.exitCode != 0)
    {
        std::fprintf (stderr, "the headless install failed:\n%s\n", output.joinIntoString ("\n").toRawUTF8());
        std::exit (1);
    }

    return run;
}

/** The line that begins with the text, or empty text. */
juce::String lineStarting (const juce::StringArray& lines, const char* start)
{
    for (const auto& line : lines)
        if (line.startsWith (start))
            return line;

    return {};
}
} // namespace

int main (int argc, char** argv)
{
    const auto parent = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto work = parent.getNonexistentChildFile ("nv-delta-benchmark", "", false);
    work.createDirectory();
    const juce::ScopeGuard removeWork { [&] { work.deleteRecursively (false); } };

    const auto oldPackages = work.getChildFile ("old"), newPackages = work.getChildFile ("new");
    oldPackages.createDirectory();
    newPackages.createDirectory();
    const auto newPackage = newPackages.getChildFile ("Norvane-Tessary-Premium-2.0.1-Windows-x64-STABLE.zip");
    std::printf ("Making the packages of 2.0.0 and 2.0.1 with norvane-release...\n");

    if (! nv::bench::makeWorstCasePackage (work.getChildFile ("bundles"),
                                           oldPackages.getChildFile (
                                               "Norvane-Tessary-Premium-2.0.0-Windows-x64-STABLE.zip"),
                                           "2.0.0", 1)
        || ! nv::bench::makeWorstCasePackage (work.getChildFile ("bundles"), newPackage, "2.0.1", 2))
    {
        std::fprintf (stderr, "norvane-release package failed\n");
        return 1;
    }

    const auto size = newPackage.getSize();
    const auto binary = compressedSizeOf (newPackage, "/x86_64-win/Tessary Premium.vst3");
    std::printf ("Package: %.1f MiB; the changed binary: 4.0 MiB, %.1f KiB compressed\n\n", (double) size / mebibyte,
                 (double) binary / kibibyte);

    juce::StringArray output;
    long baselineKiB = 0;
    nv::bench::Run changesOnly, whole;

    for (const bool fetchChangesOnly : { true, false })
    {
        const nv::test::ScratchCommonFiles common;

        if (fetchChangesOnly)
            baselineKiB = nv::bench::run ({ NV_INSTALLER_CLI, "status" }).peakKiB;

        installPremium (oldPackages, output);

        // Without a receipt the installer does not know what is installed, and fetches it all.
        if (! fetchChangesOnly)
            common.stateFolder().getChildFile ("premium-release.json").deleteFile();

        (fetchChangesOnly ? changesOnly : whole) = installPremium (newPackages, output);

        if (fetchChangesOnly)
        {
            const auto fetchedLine = lineStarting (output, "Fetched ");
            const auto fetched = fetchedLine.fromFirstOccurrenceOf ("Fetched ", false, false).getLargeIntValue();

            if (fetched == 0)
            {
                std::fprintf (stderr, "the update fetched the whole package:\n%s\n",
                              output.joinIntoString ("\n").toRawUTF8());
                return 1;
            }

            std::printf ("%s\n", fetchedLine.toRawUTF8());
            std::printf ("Fetched %.1f KiB: the changed binary's compressed size + %.1f KiB (goal: at most + 256 "
                         "KiB)\n\n",
                         (double) fetched / kibibyte, (double) (fetched - binary) / kibibyte);
        }
    }

    std::printf ("Update to 2.0.1, fetching only the changed files: %.3f s, peak resident memory %.1f MiB\n",
                 changesOnly.seconds, (double) changesOnly.peakKiB / kibibyte);
    std::printf ("Update to 2.0.1, downloading the whole package:   %.3f s, peak resident memory %.1f MiB\n",
                 whole.seconds, (double) whole.peakKiB / kibibyte);
    std::printf ("The update that fetched only the changed files took %.2f of the whole package's time\n",
                 changesOnly.seconds / whole.seconds);
    std::printf ("Its peak memory: the program's baseline %.1f MiB (norvane-installer-cli status) + %.1f MiB (goal: at "
                 "most + 48 MiB)\n",
                 (double) baselineKiB / kibibyte, (double) (changesOnly.peakKiB - baselineKiB) / kibibyte);
    return 0;
}
