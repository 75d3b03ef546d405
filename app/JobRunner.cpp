#include "JobRunner.h"

JobRunner::~JobRunner()
{
    if (worker.joinable())
        worker.join();
}

bool JobRunner::start (Job job, std::function<void (const nv::Failure&)> failed)
{
    if (busy)
        return false;

    if (worker.joinable())
        worker.join();

    busy = true;
    ended = false;
    cancellation = std::make_unique<nv::Cancellation>();

    worker = std::thread (
        [this, job = std::move (job), failed = std::move (failed), &jobCancellation = *cancellation]
        {
            try
            {
                job (jobCancellation);
            }
            catch (const nv::Failure& failure)
            {
                failed (failure);
            }
            catch (const std::exception& failure)
            {
                failed (nv::Failure (juce::String::fromUTF8 (failure.what())));
            }

            ended = true;
        });

    return true;
}

bool JobRunner::collectEnded()
{
    if (! ended.exchange (false))
        return false;

    worker.join();
    busy = false;
    return true;
}

bool JobRunner::requestCancel()
{
    return busy && cancellation->request();
}

bool JobRunner::hasCommitBegun() const
{
    return busy && cancellation->hasCommitBegun();
}
