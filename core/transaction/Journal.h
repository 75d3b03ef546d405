#pragma once

#include "base/InstallRoots.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nv
{
/** The journal of the installation transaction, in the installer state folder. */
constexpr const char* journalFileName = "transaction.json";

/** The largest journal read, in bytes, and the most entries one may hold. */
constexpr juce::int64 maxJournalBytes = 200000;
constexpr int maxJournalEntries = 8;

/** Where an entry's bundle lies: in its format's folder, or in the "Norvane" subfolder of the
    VST3 folder, where older installers put their bundles on Windows. */
enum class BundlePlace
{
    formatFolder,
    legacySubfolder
};

/** What the transaction does to an entry's destination: puts the staged bundle there, or only
    takes away what is there. */
enum class EntryAction
{
    replace,
    retire
};

/** One destination of a transaction. */
struct JournalEntry
{
    juce::String format;
    /** The bundle folder's name, one of the format's known bundle names. */
    juce::String bundle;
    /** Whether the destination held a bundle when the journal was first written. */
    bool existed = false;
    BundlePlace place = BundlePlace::formatFolder;
    EntryAction action = EntryAction::replace;
};

/** A transaction as recovery needs it to end all old or all new. */
struct Journal
{
    /** 32 lower-case hexadecimal digits; the names of the transaction's backups and new copies
        carry it. */
    juce::String id;
    /** Set once every bundle is in its new place and the receipt is written. */
    bool committed = false;
    /** The edition whose receipt the transaction changes, and that receipt as it was before. */
    juce::String edition;
    juce::String previousReceipt;
    std::vector<JournalEntry> entries;
    /** The version of the edition's release that the transaction puts in place; empty when it
        takes the edition away. */
    juce::String version;
};

/** Where an entry's bundle lives: the folder of its format, or that folder's "Norvane" subfolder
    for a legacy entry, then the bundle's name. Throws "Unsafe recovery destination." unless the
    format is a key of roots and the bundle one of the format's known bundle names. The result is
    always a direct child of one of those two folders. */
juce::File destinationOf (const JournalEntry& entry, const InstallRoots& roots);

/** The new copy of a destination while a transaction runs: its sibling ".nv-new-" + id + "-" +
    its name. */
juce::File newCopyOf (const juce::File& destination, const juce::String& id);

/** The backup of a destination while a transaction runs: its sibling ".nv-old-" + id + "-" +
    its name. */
juce::File backupOf (const juce::File& destination, const juce::String& id);

/** Where recovery puts what it takes out of the plug-in folders before deleting it: the state
    folder's "trash", which no host scans. */
juce::File trashFolderOf (const juce::File& stateFolder);

/** Writes the journal into the state folder as a state file, in its JSON form: an object of
    "id", "committed", "edition", "previousReceipt", "entries" and "version" (only when not
    empty), each entry an object of
    "format", "bundle", "legacySubfolder" (only when true), "existed" and "retire" (only when
    true). Throws "Recovery journal too large." and writes nothing when the text would be larger
    than readJournal reads, so that no journal is ever left that recovery cannot act on. */
void writeJournal (const juce::File& stateFolder, const Journal& journal);

/** Reads the journal of the state folder, which must be there, and accepts it only whole.
    Refuses a linked journal; throws "Recovery journal too large." beyond maxJournalBytes,
    "Invalid service metadata." unless it is standard JSON, "Installer journal needs manual
    recovery." unless its id has the form writeJournal gives, "Invalid recovery journal." without
    an array of at most maxJournalEntries entries, "Unsafe recovery destination." for an entry
    that destinationOf refuses, "Unsafe legacy recovery destination." for a "legacySubfolder"
    that is not a boolean or is on another format than "VST3", and "Unsafe recovery receipt."
    for an edition that is neither empty nor known. A "version" that is not a version's text reads as none: it
    only tells where the bundles came from, and never keeps a recovery from its end. */
Journal readJournal (const juce::File& stateFolder, const InstallRoots& roots);
} // namespace nv
