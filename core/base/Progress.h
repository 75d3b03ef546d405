#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace nv
{
/** The step of an install that a progress measure counts: bytes of the download, files staged,
    bundles moved by the commit. */
enum class InstallStep
{
    download,
    staging,
    commit
};

/** How far a step has come: done of total units, total 0 where it is not known (a download
    whose length the service did not announce). */
struct StepMeasure
{
    InstallStep step;
    juce::int64 done;
    juce::int64 total;
};

/** What an update that fetched only the files that changed took: fetched bytes of a package of
    size bytes. */
struct ChangedFilesFetched
{
    juce::int64 fetched;
    juce::int64 size;
};

/** One report of a running job: a status line to show and log, a measure of its current step,
    or both; once an update has fetched only the files that changed, the line that says so
    carries how much that was. */
struct Progress
{
    Progress (const juce::String& statusLine) : line (statusLine) {}
    Progress (const char* statusLine) : line (statusLine) {}
    Progress (const StepMeasure& stepMeasure, const juce::String& statusLine = {})
        : line (statusLine), measure (stepMeasure)
    {}
    Progress (const ChangedFilesFetched& fetched, const juce::String& statusLine)
        : line (statusLine), changedFilesFetched (fetched)
    {}

    /** Empty when the report only measures. */
    juce::String line;
    std::optional<StepMeasure> measure;
    std::optional<ChangedFilesFetched> changedFilesFetched;
};

/** A count of bytes in megabytes of 1,048,576 bytes, with one decimal: how progress lines and
    the log speak of sizes. */
inline juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / 1048576.0, 1);
}

/** Receives a running job's reports, on the thread that does the work. May be empty. */
using ProgressCallback = std::function<void (const Progress&)>;
} // namespace nv
