#include "transaction/StagingFolder.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "platform/FileSystem.h"

namespace nv
{
namespace
{
constexpr const char* folderPrefix = "stage-";

juce::String ownerLockName (const juce::String& id)
{
    return "NorvaneInstallerStage-" + id;
}
} // namespace

StagingFolder::StagingFolder (const juce::File& stateFolder)
{
    const auto id = juce::Uuid().toString();
    // A new random id is never taken: only a system that cannot make the lock fails here.
    requireThat (owner.tryAcquire (ownerLockName (id)), "Cannot create installer folder.");
    folder = stateFolder.getChildFile (folderPrefix + id);
}

StagingFolder::~StagingFolder()
{
    platform::deleteTree (folder);
}

void removeAbandonedStagingFolders (const juce::File& stateFolder)
{
    const juce::String prefix (folderPrefix);

    const auto listing = platform::listFolder (stateFolder);

    for (const auto& entry : listing.entries)
    {
        const auto& name = entry.name;
        const auto id = name.substring (prefix.length());

        // A new run never draws the same id, so a lock found free stays free.
        if (entry.kind != platform::EntryKind::file && name.startsWith (prefix) && isLowerHex (id, 32)
            && ! platform::NamedLock::isHeld (ownerLockName (id)))
            platform::deleteTree (listing.fileOf (entry));
    }
}
} // namespace nv
