#pragma once

#include "release/HostEnvironment.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The journal of the installation transaction, in the installer state folder. */
constexpr const char* journalFileName = "transaction.json";

/** The largest journal read, in bytes, and the most entries one may hold. */
constexpr juce::int64 maxJournalBytes = 200000;
constexpr int maxJournalEntries = 8;

/** Where a journal entry's bundle lives: the folder of its format, or that folder's "Norvane"
    subfolder for a legacy entry, then the bundle's name. Throws "Unsafe recovery destination."
    unless the format is a key of roots and the bundle one of the format's known bundle names,
    and "Unsafe legacy recovery destination." when "legacySubfolder" is present but not a
    boolean, or on another format than "VST3". The result is always a direct child of one of
    those two folders. */
juce::File resolveJournalDestination (const juce::var& entry, const InstallRoots& roots);

/** The new copy of a destination while a transaction runs: its sibling ".nv-new-" + id + "-" +
    its name. */
juce::File newCopyOf (const juce::File& destination, const juce::String& id);

/** Where recovery puts what it takes out of the plug-in folders before deleting it: the state
    folder's "trash", which no host scans. */
juce::File trashFolderOf (const juce::File& stateFolder);

/** Writes the journal into the state folder as a state file. Throws "Recovery journal too
    large." and writes nothing when the text would be larger than recovery reads, so that no
    journal is ever left that recovery cannot act on. */
void writeJournal (const juce::File& stateFolder, const juce::var& journal);

/** The backup of a destination while a transaction runs: its sibling ".nv-old-" + id + "-" +
    its name. */
juce::File backupOf (const juce::File& destination, const juce::String& id);
} // namespace nv
