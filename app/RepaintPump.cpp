#include "RepaintPump.h"

#include <utility>

namespace
{
constexpr int pumpIntervalMs = 40;
} // namespace

RepaintPump::RepaintPump (juce::Component& windowToPump)
    : window (windowToPump), vblank (&windowToPump, [this] { blankSeen = true; })
{
    startTimer (pumpIntervalMs);
}

void RepaintPump::timerCallback()
{
    // A display that gives vertical blanks repaints the window at each of them.
    if (std::exchange (blankSeen, false))
        return;

    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
