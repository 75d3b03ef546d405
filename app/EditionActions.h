#pragma once

#include "ConfirmationPanel.h"
#include "JobRunner.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/RunOutcome.h"
#include "release/Release.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** What the window offers for the chosen edition besides installing it: uninstalling it,
    switching editions when the other edition's newer Rovenna blocks an install, going back to
    the release installed before from the copy the installer kept, and removing that copy. A "More..."
    button in the bottom row opens a panel of the actions that apply now; each action asks for
    confirmation in that panel, saying what it will remove, and runs as a job of the view. Both
    stay hidden until a job has ended, so the first view is as it was. Message thread, except
    install, which is the install job's body. */
class EditionActions
{
public:
    /** What the actions need of the view. */
    struct Host
    {
        std::function<nv::Installation()> installationOf;
        /** Shows and logs a report of a job, or a status line; any thread. */
        std::function<void (const nv::Progress&)> report;
        /** Starts a job that changes the installation, as the view starts its install. */
        std::function<void (JobRunner::Job)> startJob;
    };

    explicit EditionActions (Host host);

    /** Adds the button and the panel to the view, hidden. */
    void addTo (juce::Component& view);

    /** Puts the button and the panel where the view's layout says. */
    void place();

    juce::Button& moreButton() { return more; }

    /** While a job runs, no action starts. */
    void jobStarted();

    /** Once the view has taken in a job's end: shows "More..." when an action applies to the
        edition now, and, when the job was an install that the other edition's newer Rovenna
        blocked, opens the offer to switch editions. */
    void jobEnded (const juce::String& edition, const std::optional<nv::Release>& release);

    /** The install job's body: installOnceAudioAppsQuit, noting a refusal for the other
        edition's newer Rovenna for jobEnded. Worker. */
    nv::Installed install (const nv::Installation& installation, const nv::Release& release,
                           const nv::ProgressCallback& progress, nv::Cancellation& cancellation);

private:
    std::vector<ConfirmationPanel::Choice> applicableChoices();
    void openActions();
    void confirmUninstall();
    void confirmSwitch();
    void confirmGoBack();
    void confirmRemovingKeptCopy();
    /** Runs the reading that builds a confirmation's text, or reports why it failed. */
    std::optional<juce::String> confirmationText (const std::function<juce::String()>& read);

    const Host host;
    juce::TextButton more { "More..." };
    ConfirmationPanel panel;
    juce::String edition;
    /** The release whose install the other edition's newer Rovenna blocked, while it is stored. */
    std::optional<nv::Release> blockedRelease;
    /** Written by the install job; read and cleared once the job is collected. */
    bool installBlockedBySharedPlugin = false;

    JUCE_DECLARE_NON_COPYABLE (EditionActions)
};
