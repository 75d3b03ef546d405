#pragma once

#include "base/Cancellation.h"
#include "base/Progress.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <set>
#include <vector>

// The threads that stage a package's files side by side, and what they share.

namespace nv
{
/** A bundle file to stage: its path below the root folder, its entry in the archive, and its
    size as the directory declares it. */
struct FileToStage
{
    juce::String relativePath;
    int index;
    juce::int64 size;
};

/** The staging folder of one run, the folders made in it so far, and how many of its files are
    staged of how many in all; shared by the threads that stage. */
struct StagingTarget
{
    StagingTarget (const juce::File& folderToFill, juce::int64 filesInAll) : folder (folderToFill), total (filesInAll)
    {}

    const juce::File folder;
    std::mutex lock;
    std::set<juce::String> createdFolders;
    juce::int64 staged = 0;
    const juce::int64 total;
};

/** Runs stage for each file on as many threads as the machine has cores, the largest files
    first; stage returns whether it staged the file. None is begun once the cancellation is
    requested, nor any after a file that failed, and of the failures the one of the earliest file
    in the list is thrown: the message is the one the files staged one after another in their
    order give; a Cancel ranks as the failure of the file it stopped before. The calling thread
    reports each file staged, counting on in the target's staged of its total. */
void stageInParallel (const std::vector<FileToStage>& files, const std::function<bool (const FileToStage&)>& stage,
                      StagingTarget& target, const ProgressCallback& progress, const Cancellation& cancellation);
} // namespace nv
