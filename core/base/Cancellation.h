#pragma once

#include "base/Failure.h"

#include <atomic>

namespace nv
{
/** Thrown by a job that stopped because it was asked to, before it changed anything:
    "Cancelled. Nothing was changed.". */
struct Cancelled : Failure
{
    Cancelled() : Failure ("Cancelled. Nothing was changed.", Kind::cancelled) {}

    /** A stop whose message says what had changed before it. */
    explicit Cancelled (const juce::String& message) : Failure (message, Kind::cancelled) {}
};

/** A running job's stop request, shared by the job and the front end that started it. The front
    end asks from any thread, or from a signal handler; the download and staging loops check.
    Once the job has begun its commit, a request is refused: a transaction is never cut short. */
class Cancellation
{
public:
    /** Asks the job to stop. Returns false, and changes nothing, once the commit has begun.
        Lock-free, so a signal handler may call it. */
    bool request() noexcept
    {
        auto expected = running;
        return state.compare_exchange_strong (expected, requested) || expected == requested;
    }

    bool isRequested() const noexcept { return state.load() == requested; }

    /** True once beginCommit has passed: from then on the job runs to its end. */
    bool hasCommitBegun() const noexcept { return state.load() == committing; }

    /** Throws Cancelled when a stop was asked for. */
    void throwIfRequested() const
    {
        if (isRequested())
            throw Cancelled();
    }

    /** Marks the start of the commit in one step with the last check: throws Cancelled when a
        stop was asked for first; otherwise every later request is refused. */
    void beginCommit()
    {
        auto expected = running;

        if (! state.compare_exchange_strong (expected, committing) && expected == requested)
            throw Cancelled();
    }

private:
    static constexpr int running = 0, requested = 1, committing = 2;
    std::atomic<int> state { running };

    static_assert (std::atomic<int>::is_always_lock_free);
};
} // namespace nv
