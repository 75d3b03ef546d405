#pragma once

#include "base/Installation.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** What a recovery found and did. */
enum class RecoveryOutcome
{
    nothingToRecover,
    rolledBack,
    finished
};

/** Brings the plug-in folders and the receipt back to one side of an interrupted transaction,
    from the journal in stateFolder: a committed one is finished (its backups and new copies
    removed, and where its bundles came from recorded as recordBundleOrigins does), any other is rolled back (every bundle moved aside put back, every bundle added
    removed, the previous receipt restored). The journal goes last. Each step tests the disk
    before it acts, so a recovery that is itself interrupted can run again and goes on where it
    stopped. What it removes from a plug-in folder leaves it whole, in one rename, for the state
    folder's trash, where it is deleted as far as it can be; every recovery deletes what an
    earlier one left there, and so are the write probes an older installer left when it was
    killed, the state files a killed writer left unfinished, and the staging folders that no
    running install owns. The caller holds the installer lock. Throws the first failure, and keeps
    the journal: one that readJournal does not accept stays untouched, with nothing
    repaired; entries before one that fails stay repaired; and a destination that someone else
    filled beside this transaction's backup is refused ("Update destination is occupied: " + its
    name). */
RecoveryOutcome recoverWhileLocked (const juce::File& stateFolder, const InstallRoots& roots);

/** True while the journal of an interrupted installation waits in stateFolder. */
bool hasInterruptedInstall (const juce::File& stateFolder);

/** What the window and the command line say while an interrupted installation waits. */
juce::String interruptedInstallLine();

/** Takes the installation's installer lock, then recovers its folders as recoverWhileLocked
    does: throws "Another Norvane installation is running." when another installer holds it. */
RecoveryOutcome lockAndRecover (const Installation& installation);
} // namespace nv
