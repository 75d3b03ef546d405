// Arbitrary bytes as the journal an interrupted install left, recovered over a small plug-in
// folder: an installed bundle, a new copy and a backup of the journal's id, a beta and a legacy
// bundle, a receipt, and a bundle that is a link to a folder outside. Whatever the journal says,
// recovery must only throw nv::Failure, never reach through the link, and leave no journal
// behind when it succeeds.
// Most inputs are no journal that recovery takes, and it refuses them having changed nothing.
// The platform's seam sees every call that could change the folder, so the folder is built again
// only after a recovery that made one; it lies in memory where the system offers a folder there.

#include "FuzzScratch.h"
#include "base/Failure.h"
#include "platform/FileFaults.h"
#include "transaction/Recovery.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
const juce::File scratch = nv::fuzz::scratchFolder ("nv-fuzz-journal");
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

/** True once a recovery may have changed the folder. */
bool changed = true;

void resetTree()
{
    commonFiles.deleteRecursively (false);
    writeBundle ("Tessary Free.vst3", "installed");
    writeBundle (".nv-new-" + id + "-Tessary Free.vst3", "new");
    writeBundle (".nv-old-" + id + "-Rovenna.vst3", "old");
    writeBundle ("Rovenna Beta.vst3", "beta");
    writeBundle ("Norvane/Tessary Free Beta.vst3", "legacy");

    if (! outside.getParentDirectory().createSymbolicLink (plugins.getChildFile ("Tessary Premium.vst3"), true)
        || ! stateFolder.createDirectory()
        || ! stateFolder.getChildFile ("free-release.json").replaceWithText ("receipt"))
        std::abort();
}

void writeJournal (const uint8_t* journal, size_t size)
{
    const auto path = stateFolder.getChildFile ("transaction.json").getFullPathName();
    const int fd = open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0 || write (fd, journal, size) != (ssize_t) size || close (fd) != 0)
        std::abort();
}

/** Whether the call can change what the folder holds: only opening, reading and flushing
    cannot. */
bool canChange (nv::platform::FileCall call)
{
    using nv::platform::FileCall;
    return call != FileCall::open && call != FileCall::read && call != FileCall::sync && call != FileCall::syncVolume;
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
    if (changed)
        resetTree();

    writeJournal (data, size);
    bool recovered = false;
    changed = false;

    try
    {
        const nv::platform::ScopedFileFaults watch (
            [] (nv::platform::FileCall call) -> std::optional<nv::platform::InjectedFault>
            {
                changed = changed || canChange (call);
                return std::nullopt;
            });
        nv::recoverWhileLocked (stateFolder, { { "VST3", plugins } });
        recovered = true;
    }
    catch (const nv::Failure&)
    {}

    // Only a call the seam sees can reach through the link.
    if ((changed && ! outsideIsUntouched()) || (recovered && stateFolder.getChildFile ("transaction.json").exists()))
        std::abort();

    return 0;
}
