#include "transaction/Journal.h"

#include "base/Failure.h"
#include "release/Release.h"
#include "transaction/DestinationSafety.h"

namespace nv
{
juce::File resolveJournalDestination (const juce::var& entry, const InstallRoots& roots)
{
    const auto format = entry.getProperty ("format", {}).toString();
    const auto bundle = entry.getProperty ("bundle", {}).toString();
    const auto root = roots.find (format);
    requireThat (root != roots.end() && isKnownBundleName (bundle, format), "Unsafe recovery destination.");

    auto folder = root->second;

    if (const auto* object = entry.getDynamicObject(); object != nullptr && object->hasProperty ("legacySubfolder"))
    {
        const auto legacy = object->getProperty ("legacySubfolder");
        requireThat (legacy.isBool() && format == "VST3", "Unsafe legacy recovery destination.");

        if ((bool) legacy)
            folder = folder.getChildFile ("Norvane");
    }

    return folder.getChildFile (bundle);
}

juce::File newCopyOf (const juce::File& destination, const juce::String& id)
{
    return destination.getSiblingFile (".nv-new-" + id + "-" + destination.getFileName());
}

juce::File backupOf (const juce::File& destination, const juce::String& id)
{
    return destination.getSiblingFile (".nv-old-" + id + "-" + destination.getFileName());
}
juce::File trashFolderOf (const juce::File& stateFolder)
{
    return stateFolder.getChildFile ("trash");
}

void writeJournal (const juce::File& stateFolder, const juce::var& journal)
{
    const auto text = juce::JSON::toString (journal);
    requireThat (stateFileSize (text) <= maxJournalBytes, "Recovery journal too large.");
    writeStateFile (stateFolder.getChildFile (journalFileName), text);
}
} // namespace nv
