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

/** The sizes in the package of what an update that changes only the binary must fetch. */
struct PackageParts
{
    juce::int64 binary = -1, checksumList = -1, directory = -1;
};

/** The compressed sizes of the main plug-in's binary and of the checksum list, as the package's
    central directory records them, and the size of that directory with its end record. */
PackageParts partsOf (const juce::File& package)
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

    const auto layout = nv::checkDirectoryLayout (whole);
    PackageParts parts;
    parts.directory = whole.size() - layout.start;

    for (const auto record : layout.records)
    {
        const auto nameLength = (int) field (record + 28, 2);
        const auto name =
            juce::String::fromUTF8 (reinterpret_cast<const char*> (whole.bytesAt (record + 46, nameLength)),
                                    nameLength);

        if (name.endsWith ("/x86_64-win/Tessary Premium.vst3"))
            parts.binary = field (record + 20, 4);
        else if (name.endsWith ("/BUNDLE-SHA256SUMS.txt"))
            parts.checksumList = field (record + 20, 4);
    }

    return parts;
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

    juce::StringArray output;
    long baselineKiB = 0;
    juce::int64 fetched = 0;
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
            const auto line = lineStarting (output, "Fetched ");
            fetched = line.fromFirstOccurrenceOf ("Fetched ", false, false).getLargeIntValue();
            std::printf ("%s\n", line.toRawUTF8());

            if (fetched == 0)
            {
                std::fprintf (stderr, "the update fetched the whole package:\n%s\n",
                              output.joinIntoString ("\n").toRawUTF8());
                return 1;
            }
        }
    }

    // Read only now: a program started while this process held the package would report this
    // process's peak as its own.
    const auto parts = partsOf (newPackage);
    std::printf ("Package: %.1f MiB; the changed binary: 4.0 MiB, %.1f KiB compressed\n",
                 (double) newPackage.getSize() / mebibyte, (double) parts.binary / kibibyte);
    std::printf ("Fetched %.1f KiB: the changed binary's compressed size + %.1f KiB (goal: at most + 256 KiB); the "
                 "package's central directory with its end record is %.1f KiB, its checksum list %.1f KiB "
                 "compressed\n\n",
                 (double) fetched / kibibyte, (double) (fetched - parts.binary) / kibibyte,
                 (double) parts.directory / kibibyte, (double) parts.checksumList / kibibyte);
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
