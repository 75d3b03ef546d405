#pragma once

#include "base/Cancellation.h"
#include "base/Failure.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

/** Runs the window's jobs one at a time on a worker thread, each with a fresh cancellation. The
    message thread starts a job, asks whether it has ended, and collects it; the worker only runs
    the job and marks its end, so no control is ever touched off the message thread. */
class JobRunner
{
public:
    using Job = std::function<void (nv::Cancellation&)>;

    JobRunner() = default;

    /** Waits for a running job. */
    ~JobRunner();

    /** Starts the job unless one is running: the job receives the cancellation, and a failure it
        throws reaches failed, on the worker; any other exception reaches it as a Failure of its
        message. Returns false when a job was running, having done nothing. Message thread. */
    bool start (Job job, std::function<void (const nv::Failure&)> failed);

    /** True from start until collectEnded has taken in the job's end. Any thread. */
    bool isBusy() const { return busy; }

    /** Once the running job has ended: waits for its worker, marks the runner free and returns
        true, once per job. False while it runs or when none ran. Message thread. */
    bool collectEnded();

    /** Asks the running job to stop. False when none runs or its commit has begun. */
    bool requestCancel();

    /** True while the running job is in its commit, which no request stops. */
    bool hasCommitBegun() const;

private:
    std::thread worker;
    /** Made afresh for each job and kept until the next one starts: the worker holds it. */
    std::unique_ptr<nv::Cancellation> cancellation;
    std::atomic<bool> busy { false };
    std::atomic<bool> ended { false };

    JUCE_DECLARE_NON_COPYABLE (JobRunner)
};
