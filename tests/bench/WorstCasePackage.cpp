#include "WorstCasePackage.h"

#include "fixtures/Scratch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>

namespace nv::bench
{
namespace
{
constexpr juce::int64 largeFileBytes = 56 << 20;
constexpr int largeFiles = 3;
constexpr int smallFiles = 5800;
constexpr juce::int64 smallFileBytes = 7 << 10;
constexpr juce::int64 binaryBytes = 4 << 20;

/** Bytes drawn from six values: deflate packs them about three to one, like plug-in binaries
    and their resources. */
void writeCompressible (const juce::File& file, juce::int64 size, std::mt19937_64& random)
{
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    std::vector<char> chunk (1 << 16);

    for (juce::int64 written = 0; written < size; written += (juce::int64) chunk.size())
    {
        for (size_t i = 0; i < chunk.size(); i += 8)
        {
            auto bits = random();

            for (size_t j = 0; j < 8; ++j, bits >>= 8)
                chunk[i + j] = "planar"[(bits & 0xff) % 6];
        }

        out.write (chunk.data(), (size_t) std::min<juce::int64> ((juce::int64) chunk.size(), size - written));
    }
}

void writeBundles (const juce::File& folder, const juce::String& version, unsigned binarySeed)
{
    std::mt19937_64 random (20261215);
    nv::test::writeTestBundles (folder, "Premium", version);

    if (binarySeed != 0)
    {
        // An x64 image's headers, then code that packs as plug-in binaries do.
        const auto binary = folder.getChildFile ("Tessary Premium.vst3/Contents/x86_64-win/Tessary Premium.vst3");
        const auto headers = nv::test::pluginBinaryBytes();
        std::mt19937_64 code (binarySeed);
        writeCompressible (binary, binaryBytes, code);
        juce::FileOutputStream out (binary);
        out.setPosition (0);
        out.write (headers.getData(), headers.getSize());
    }

    for (int i = 0; i < largeFiles; ++i)
        writeCompressible (folder.getChildFile ("Tessary Premium.vst3/Contents/Resources/Samples/bank"
                                                + juce::String (i) + ".bin"),
                           largeFileBytes, random);

    for (int i = 0; i < smallFiles; ++i)
        writeCompressible (folder.getChildFile ((i % 2 == 0 ? "Tessary Premium.vst3" : "Rovenna.vst3")
                                                + juce::String ("/Contents/Resources/Presets/") + juce::String (i / 100)
                                                + "/preset" + juce::String (i) + ".json"),
                           smallFileBytes + (i % 7) * 1024, random);
}
} // namespace

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

Run run (const std::vector<std::string>& arguments, const juce::File& workingFolder, juce::StringArray* output)
{
    std::vector<char*> argv;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);
    int pipeEnds[2] = { -1, -1 };

    if (output != nullptr && pipe (pipeEnds) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    if (output != nullptr)
    {
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    }

    if (workingFolder != juce::File())
        posix_spawn_file_actions_addchdir_np (&actions, workingFolder.getFullPathName().toRawUTF8());

    Run result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const auto spawned = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (output != nullptr)
    {
        close (pipeEnds[1]);
        auto* stream = fdopen (pipeEnds[0], "r");
        char buffer[4096];

        while (stream != nullptr && std::fgets (buffer, sizeof (buffer), stream) != nullptr)
            output->add (juce::String (buffer).trimEnd());

        if (stream != nullptr)
            std::fclose (stream);
    }

    if (spawned)
    {
        int status = 0;
        rusage usage {};
        wait4 (pid, &status, 0, &usage);
        result = { WIFEXITED (status) ? WEXITSTATUS (status) : -1, secondsSince (start), usage.ru_maxrss };
    }

    return result;
}

bool makeWorstCasePackage (const juce::File& bundlesFolder, const juce::File& package, const juce::String& version,
                           unsigned binarySeed)
{
    writeBundles (bundlesFolder, version, binarySeed);
    const auto made = run ({ NV_RELEASE_TOOL, "package", "--edition", "Premium", "--version", version.toStdString(),
                             "--platform", "windows-x64", "--bundles", bundlesFolder.getFullPathName().toStdString(),
                             "--out", package.getFullPathName().toStdString() });
    bundlesFolder.deleteRecursively (false);
    return made.exitCode == 0;
}

juce::File offerWorstCasePackage (const juce::File& work)
{
    const auto package = work.getChildFile ("packages/Norvane-Tessary-Premium-2.0.1-Windows-x64-STABLE.zip");
    package.getParentDirectory().createDirectory();
    std::printf ("Making the package with norvane-release...\n");

    if (makeWorstCasePackage (work.getChildFile ("bundles"), package))
        return package;

    std::fprintf (stderr, "norvane-release package failed\n");
    return {};
}
} // namespace nv::bench
