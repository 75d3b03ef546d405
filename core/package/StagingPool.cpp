/*
 * Shares a list of files among worker threads while the calling thread reports progress. Workers
 * draw positions from an atomic counter; the counts of staged files and finished workers, guarded
 * by one lock, wake the caller through a condition variable. Failures are kept by the file's place
 * in the list, and the first is rethrown once the threads have joined.
 */
#include "package/StagingPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <numeric>
#include <system_error>
#include <thread>

namespace nv
{
void stageInParallel (const std::vector<FileToStage>& files, const std::function<bool (const FileToStage&)>& stage,
                      StagingTarget& target, const ProgressCallback& progress, const Cancellation& cancellation)
{
    const auto workers = (size_t) std::max (1u, std::thread::hardware_concurrency());
    std::vector<size_t> largestFirst (files.size());
    std::iota (largestFirst.begin(), largestFirst.end(), (size_t) 0);
    std::stable_sort (largestFirst.begin(), largestFirst.end(),
                      [&files] (size_t a, size_t b) { return files[a].size > files[b].size; });
    std::atomic<size_t> next { 0 }, firstFailed { files.size() };
    std::mutex lock;
    std::condition_variable changed;
    size_t staged = 0, finished = 0;
    std::map<size_t, std::exception_ptr> failures;

    const auto fail = [&] (size_t file, std::exception_ptr failure)
    {
        const std::lock_guard<std::mutex> guard (lock);
        failures.emplace (file, failure);
        firstFailed = std::min (firstFailed.load(), file);
    };

    const auto work = [&]
    {
        for (auto taken = next++; taken < files.size(); taken = next++)
        {
            const auto file = largestFirst[taken];

            // Files earlier in the list are still tried, as one of them may hold the failure to
            // report: after file 5 fails, 7 is skipped but 2 is not.
            if (file > firstFailed)
                continue;

            try
            {
                cancellation.throwIfRequested();

                if (! stage (files[file]))
                    continue;
            }
            catch (...)
            {
                fail (file, std::current_exception());
                continue;
            }

            const std::lock_guard<std::mutex> guard (lock);
            ++staged;
            changed.notify_one();
        }

        const std::lock_guard<std::mutex> guard (lock);
        ++finished;
        changed.notify_one();
    };

    std::vector<std::thread> threads;

    try
    {
        for (size_t i = 0; i < workers; ++i)
            threads.emplace_back (work);
    }
    catch (const std::system_error&)
    {
        // The system gives fewer threads than cores: those that started share the files.
    }

    // With no thread started, the calling thread does the work itself and counts as the one
    // worker.
    const auto running = std::max<size_t> (threads.size(), 1);

    if (threads.empty())
        work();

    try
    {
        std::unique_lock<std::mutex> guard (lock);

        for (size_t reported = 0;;)
        {
            changed.wait (guard, [&] { return staged > reported || finished == running; });

            // Equality after the wait means that the workers have finished and nothing is left to
            // report: with 3 staged and 1 reported, two more rounds come first.
            if (staged == reported)
                break;

            guard.unlock();
            ++reported;

            if (progress)
                progress (StepMeasure { InstallStep::staging, ++target.staged, target.total });
            else
                ++target.staged;

            guard.lock();
        }
    }
    catch (...)
    {
        // Place 0 makes workers skip every file but the first, so a throwing callback ends the run
        // early.
        fail (0, std::current_exception());
    }

    // The threads use this function's locals by reference, so it must not leave before they end.
    for (auto& thread : threads)
        thread.join();

    if (! failures.empty())
        std::rethrow_exception (failures.begin()->second);
}
} // namespace nv
