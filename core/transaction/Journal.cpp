#include "transaction/Journal.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "package/DestinationSafety.h"
#include "release/Release.h"
#include "release/SignedRelease.h"

namespace nv
{
namespace
{
constexpr const char *idKey = "id", *committedKey = "committed", *editionKey = "edition",
                     *previousReceiptKey = "previousReceipt", *entriesKey = "entries", *formatKey = "format",
                     *bundleKey = "bundle", *legacySubfolderKey = "legacySubfolder", *existedKey = "existed",
                     *retireKey = "retire";

juce::var toJson (const JournalEntry& entry)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (formatKey, entry.format);
    object->setProperty (bundleKey, entry.bundle);

    if (entry.place == BundlePlace::legacySubfolder)
        object->setProperty (legacySubfolderKey, true);

    object->setProperty (existedKey, entry.existed);

    if (entry.action == EntryAction::retire)
        object->setProperty (retireKey, true);

    return juce::var (object.release());
}

juce::var toJson (const Journal& journal)
{
    juce::Array<juce::var> entries;

    for (const auto& entry : journal.entries)
        entries.add (toJson (entry));

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (idKey, journal.id);
    object->setProperty (committedKey, journal.committed);
    object->setProperty (editionKey, journal.edition);
    object->setProperty (previousReceiptKey, journal.previousReceipt);
    object->setProperty (entriesKey, entries);
    return juce::var (object.release());
}

JournalEntry entryFromJson (const juce::var& json, const InstallRoots& roots)
{
    JournalEntry entry { json.getProperty (formatKey, {}).toString(), json.getProperty (bundleKey, {}).toString(),
                         json.getProperty (existedKey, false) };

    if (json.getProperty (retireKey, false))
        entry.action = EntryAction::retire;

    if (const auto* object = json.getDynamicObject(); object != nullptr && object->hasProperty (legacySubfolderKey))
    {
        const auto legacy = object->getProperty (legacySubfolderKey);
        requireThat (legacy.isBool() && entry.format == "VST3", "Unsafe legacy recovery destination.");

        if ((bool) legacy)
            entry.place = BundlePlace::legacySubfolder;
    }

    destinationOf (entry, roots);
    return entry;
}
} // namespace

juce::File destinationOf (const JournalEntry& entry, const InstallRoots& roots)
{
    const auto root = roots.find (entry.format);
    requireThat (root != roots.end() && isKnownBundleName (entry.bundle, entry.format), "Unsafe recovery destination.");

    const auto folder =
        entry.place == BundlePlace::legacySubfolder ? root->second.getChildFile ("Norvane") : root->second;
    return folder.getChildFile (entry.bundle);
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

void writeJournal (const juce::File& stateFolder, const Journal& journal)
{
    const auto text = juce::JSON::toString (toJson (journal));
    requireThat (stateFileSize (text) <= maxJournalBytes, "Recovery journal too large.");
    writeStateFile (stateFolder.getChildFile (journalFileName), text);
}

Journal readJournal (const juce::File& stateFolder, const InstallRoots& roots)
{
    const auto file = stateFolder.getChildFile (journalFileName);
    rejectLinkedDestination (file);
    requireThat (file.getSize() <= maxJournalBytes, "Recovery journal too large.");

    const auto json = parseServiceJson (file.loadFileAsString());
    Journal journal { json.getProperty (idKey, {}).toString(),
                      json.getProperty (committedKey, false),
                      json.getProperty (editionKey, {}).toString(),
                      json.getProperty (previousReceiptKey, {}).toString(),
                      {} };
    requireThat (isLowerHex (journal.id, 32), "Installer journal needs manual recovery.");

    const auto* entries = json.getProperty (entriesKey, {}).getArray();
    requireThat (entries != nullptr && entries->size() <= maxJournalEntries, "Invalid recovery journal.");

    for (const auto& entry : *entries)
        journal.entries.push_back (entryFromJson (entry, roots));

    requireThat (journal.edition.isEmpty() || isKnownEdition (journal.edition), "Unsafe recovery receipt.");
    return journal;
}
} // namespace nv
