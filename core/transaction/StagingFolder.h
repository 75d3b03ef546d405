#pragma once

#include "platform/NamedLock.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The staging folder of one install run: the state folder's child "stage-" + 32 lower-case
    hexadecimal digits of a new random id, owned for the life of the object through a named lock
    of the same id, which the system frees however the process ends. The folder is not created
    here; whatever is at its path is deleted, without following links, when the object goes. */
class StagingFolder
{
public:
    explicit StagingFolder (const juce::File& stateFolder);
    ~StagingFolder();

    const juce::File& get() const { return folder; }

private:
    platform::NamedLock owner;
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (StagingFolder)
};

/** Deletes, as far as it can, every staging folder in the state folder whose run no longer owns
    it: one that a killed or crashed run left, up to a whole expanded package each. The caller
    holds the installer lock, so no run of this installer can be starting one meanwhile. */
void removeAbandonedStagingFolders (const juce::File& stateFolder);
} // namespace nv
