#pragma once

#include "release/HostEnvironment.h"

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
    removed), any other is rolled back (every bundle moved aside put back, every bundle added
    removed, the previous receipt restored). The journal goes last. Each step tests the disk
    before it acts, so a recovery that is itself interrupted can run again and goes on where it
    stopped. Call it with the installer lock held. Throws the first failure, and keeps the
    journal: one that is not accepted stays untouched, and entries before a failing one stay
    repaired. */
RecoveryOutcome recoverInterruptedInstall (const juce::File& stateFolder, const InstallRoots& roots);

/** True while the journal of an interrupted installation waits in stateFolder. */
bool hasInterruptedInstall (const juce::File& stateFolder);

/** What the window and the command line say while an interrupted installation waits. */
juce::String interruptedInstallLine();

/** recoverInterruptedInstall under the installer lock: throws "Another Norvane installation is
    running." when another installer holds it. */
RecoveryOutcome recoverIfInterrupted (const juce::File& stateFolder, const InstallRoots& roots);
} // namespace nv
