#include "install/FailureAdvice.h"

namespace nv
{
namespace
{
/** Where nothing on this machine can mend it, someone at the vendor's end can, from the log. */
constexpr const char* askSupport = "save the installer log and send it to Norvane support";
} // namespace

juce::String whatToDoAbout (const Failure& failure)
{
    using Reason = Failure::Reason;

    if (failure.kind == Failure::Kind::cancelled)
        return {};

    switch (failure.reason)
    {
    case Reason::sharedPluginNewer:
        return "Both editions share Rovenna, so install this edition at the other edition's version or newer, or "
               "uninstall the other edition first.";
    case Reason::newerInstalled:
        return "To use an older release, uninstall this edition first and then install it.";
    case Reason::anotherInstallation:
        return "Wait until the other installation has finished, then try again.";
    case Reason::serviceStatus:
        if (failure.kind == Failure::Kind::later)
            return "Norvane's download service is busy or down for a moment and nothing here was changed, so "
                   "wait a few minutes and try again.";
        return "Check for updates again, and if this keeps happening, " + juce::String (askSupport) + ".";
    case Reason::partNotAnswered:
        return "Check for updates again, and if this keeps happening, " + juce::String (askSupport) + ".";
    case Reason::unreadableAnswer:
        return "Nothing was changed: try again in a few minutes, and if it keeps happening, "
               + juce::String (askSupport) + ".";
    case Reason::releaseNotProven:
        return "Nothing was installed, because the release could not be proven to come from Norvane: try again "
               "later, and if it keeps happening, "
               + juce::String (askSupport) + ".";
    case Reason::packageNotSigned:
        return "Nothing was installed: try again, and if it keeps happening, " + juce::String (askSupport) + ".";
    case Reason::notWritten:
        return "Check that the disk has free space and is working, then try again.";
    case Reason::audioAppsRunning:
    case Reason::downloadInterrupted:
    case Reason::releaseChanged:
    case Reason::other:
        break;
    }

    return {};
}
} // namespace nv
