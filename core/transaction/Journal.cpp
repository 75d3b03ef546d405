#include "transaction/Journal.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Hex.h"
#include "base/StandardJson.h"
#include "files/DestinationSafety.h"
#include "platform/FileRead.h"
#include "release/Version.h"

#include <nlohmann/json.hpp>

namespace nv
{
namespace
{
constexpr const char *idKey = "id", *committedKey = "committed", *editionKey = "edition",
                     *previousReceiptKey = "previousReceipt", *entriesKey = "entries", *formatKey = "format",
                     *bundleKey = "bundle", *legacySubfolderKey = "legacySubfolder", *existedKey = "existed",
                     *retireKey = "retire", *versionKey = "version";

using JsonText = nlohmann::ordered_json;

JsonText toJson (const JournalEntry& entry)
{
    JsonText object { { formatKey, entry.format.toStdString() }, { bundleKey, entry.bundle.toStdString() } };

    if (entry.place == BundlePlace::legacySubfolder)
        object[legacySubfolderKey] = true;

    object[existedKey] = entry.existed;

    if (entry.action == EntryAction::retire)
        object[retireKey] = true;

    return object;
}

/** The journal as JSON that escapes only what the standard requires: quotes, backslashes and
    control characters. Any other character, DEL and all of Unicode among them, is written as
    itself, so a receipt that is standard JSON takes at most twice its size here, whatever it
    holds. */
juce::String journalText (const Journal& journal)
{
    auto entries = JsonText::array();

    for (const auto& entry : journal.entries)
        entries.push_back (toJson (entry));

    JsonText object { { idKey, journal.id.toStdString() },
                      { committedKey, journal.committed },
                      { editionKey, journal.edition.toStdString() },
                      { previousReceiptKey, journal.previousReceipt.toStdString() },
                      { entriesKey, std::move (entries) } };

    if (journal.version.isNotEmpty())
        object[versionKey] = journal.version.toStdString();

    try
    {
        const auto text = object.dump (2, ' ', false, nlohmann::json::error_handler_t::strict);
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
    catch (const nlohmann::json::exception&)
    {
        // Only text that is not well-formed UTF-8 gets here, and the commit journals no such
        // receipt.
        throw Failure ("Cannot write installer state.");
    }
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
        requireThat (legacy.isBool() && entry.format == vst3Format.name, "Unsafe legacy recovery destination.");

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
        entry.place == BundlePlace::legacySubfolder ? root->second.getChildFile (legacyBundleFolder) : root->second;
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
    const auto text = journalText (journal);
    requireThat (stateFileSize (text) <= maxJournalBytes, "Recovery journal too large.");
    writeStateFile (stateFolder.getChildFile (journalFileName), text);
}

Journal readJournal (const juce::File& stateFolder, const InstallRoots& roots)
{
    const auto file = stateFolder.getChildFile (journalFileName);
    rejectLinkedDestination (file);
    const auto read = platform::readWholeFile (file, maxJournalBytes);
    requireThat (! read.tooLarge, "Recovery journal too large.");

    // A journal that cannot be read is no journal the installer wrote. Its text that is no JSON
    // document reads as the service's metadata does: the message a damaged journal has given.
    const auto json =
        readJsonDocument (read.error.isEmpty() ? read.bytes.toString() : juce::String(), "Invalid service metadata.");
    Journal journal { json.getProperty (idKey, {}).toString(),
                      json.getProperty (committedKey, false),
                      json.getProperty (editionKey, {}).toString(),
                      json.getProperty (previousReceiptKey, {}).toString(),
                      {},
                      {} };
    requireThat (isLowerHex (journal.id, 32), "Installer journal needs manual recovery.");

    const auto* entries = json.getProperty (entriesKey, {}).getArray();
    requireThat (entries != nullptr && entries->size() <= maxJournalEntries, "Invalid recovery journal.");

    for (const auto& entry : *entries)
        journal.entries.push_back (entryFromJson (entry, roots));

    requireThat (journal.edition.isEmpty() || isKnownEdition (journal.edition), "Unsafe recovery receipt.");

    if (const auto version = json.getProperty (versionKey, {});
        version.isString() && parseVersion (version.toString().toStdString()).valid)
        journal.version = version.toString();

    return journal;
}
} // namespace nv
