// Arbitrary bytes as the journal an interrupted install left, recovered over a small plug-in
// folder that is built anew for every input: an installed bundle, a new copy and a backup of
// the journal's id, a beta and a legacy bundle, a receipt, and a bundle that is a link to a
// folder outside. Whatever the journal says, recovery must only throw nv::Failure, never reach
// through the link, and leave no journal behind when it succeeds.

#include "base/Failure.h"
#include "transaction/Recovery.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("nv-fuzz-journal-" + juce::String (getpid()));
const juce::File commonFiles = scratch.getChildFile ("Common Files");
const juce::File plugins = commonFiles.getChildFile ("VST3");
const juce::File stateFolder = commonFiles.getChildFile ("Norvane/Installer");
const juce::File outside = scratch.getChildFile ("outside/keep.txt");
const juce::String id = "0123456789abcdef0123456789abcdef";

void writeBundle (const juce::String& name, const juce::String& content)
{
    const auto binary = plugins.getChildFile (name + "/Contents/x86_64-win/binary");

    if (! binary.getParentDirectory().createDirectory() || ! binary.replaceWithText (content))
        std::abort();
}

void resetTree (const uint8_t* journal, size_t size)
{
    commonFiles.deleteRecursively (false);
    writeBundle ("Tessary Free.vst3", "installed");
    writeBundle (".nv-new-" + id + "-Tessary Free.vst3", "new");
    writeBundle (".nv-old-" + id + "-Rovenna.vst3", "old");
    writeBundle ("Rovenna Beta.vst3", "beta");
    writeBundle ("Norvane/Tessary Free Beta.vst3", "legacy");

    const auto journalFile = stateFolder.getChildFile ("transaction.json");

    if (! outside.getParentDirectory().createSymbolicLink (plugins.getChildFile ("Tessary Premium.vst3"), true)
        || ! stateFolder.createDirectory()
        || ! stateFolder.getChildFile ("free-release.json").replaceWithText ("receipt") || ! journalFile.create()
        || (size > 0 && ! journalFile.replaceWithData (journal, size)))
        std::abort();
}

/** The folder the link points to holds its one file, unchanged. */
bool outsideIsUntouched()
{
    return outside.loadFileAsString() == "outside"
           && outside.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).size() == 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (! outside.getParentDirectory().createDirectory() || ! outside.replaceWithText ("outside"))
        std::abort();

    std::atexit ([] { scratch.deleteRecursively (false); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    resetTree (data, size);
    bool recovered = false;

    try
    {
        nv::recoverWhileLocked (stateFolder, { { "VST3", plugins } });
        recovered = true;
    }
    catch (const nv::Failure&)
    {}

    if (! outsideIsUntouched() || (recovered && stateFolder.getChildFile ("transaction.json").exists()))
        std::abort();

    return 0;
}
