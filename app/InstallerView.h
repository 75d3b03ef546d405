#pragma once

#include "EditionActions.h"
#include "JobRunner.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/LogThinning.h"
#include "release/Release.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <optional>

/** The installer's whole user interface: a fixed 650 x 570 panel with the edition choice, the
    installed version, the actions and the status of the running job. Core work runs as one job
    at a time on the JobRunner's worker and never touches a control or the stored release: a job
    posts status lines and leaves the release it found in foundRelease; a 125 ms timer on the
    message thread carries the newest line to the screen and, once it has collected the ended
    job, its release into the view. While a job runs, a progress bar measures its
    download, staging or commit, and Cancel asks it to stop until its commit begins. */
class InstallerView : public juce::Component, public juce::Timer, private juce::FocusChangeListener
{
public:
    /** Whether a new view starts the start-up check at once: the running audio apps, recovery of
        an interrupted install when none runs, then the Free release. The preview and tests that
        drive the controls themselves start none. */
    enum class StartupCheck
    {
        run,
        none
    };

    /** installationOf gives the installation the view serves; each job and each reading of the
        installed version asks it, so a failure to find it ("Cannot locate Common Files.")
        becomes the status line of what needed it. */
    InstallerView (std::function<nv::Installation()> installationOf, StartupCheck startupCheck);

    /** Stops the timer and waits for a running job before any member goes. */
    ~InstallerView() override;

    void paint (juce::Graphics& g) override;
    /** Rings the control that has keyboard focus. */
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    /** Space presses the focused button, as Return does. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Makes the line the next status line and appends it, time-stamped, to the log. Any thread. */
    void postStatus (const juce::String& line);

    /** True from the start of a job until the message thread has taken in its end. */
    bool isBusy() const { return jobs.isBusy(); }

    /** True when no job runs. Otherwise the window stays, and the status line says why: "An
        installation is running. Cancel it or wait until it ends." ("A check for updates is
        running. …" during a lookup, and "An installation is running. Wait until it ends." once
        the commit has begun). Message thread. */
    bool mayClose();

    /** The log of this run: one "time stamp, two blanks, line" entry per status line. */
    juce::String getLogText();

    /** Replaces the target whole, as replaceWithText does, with the diagnostics text: the
        program's name and version, the operating system's name and build, the header that
        diagnosticsText gives of the installation (or why there is none), then the log. A job posting
        meanwhile waits, so the file holds the log of one instant. Then posts
        the outcome: "Saved the installer log to " + the path + ".", or "Could not save the
        installer log to " + the path + ": " + the system's reason, the target staying as it was. */
    void writeDiagnostics (const juce::File& target);

    /** Tells assistive technology each new status line as the screen shows it, on the message
        thread. A test without a screen reader may listen here instead. */
    std::function<void (const juce::String&)> announce = [] (const juce::String& line)
    { juce::AccessibilityHandler::postAnnouncement (line, juce::AccessibilityHandler::AnnouncementPriority::medium); };

    /** "Norvane-installer.txt" in the user's desktop folder, or in the documents folder where
        there is no desktop folder. */
    static juce::File suggestedDiagnosticsFile();

private:
    void globalFocusChanged (juce::Component*) override { repaint(); }

    enum class JobKind
    {
        lookup,
        install
    };

    /** Runs the job unless one is running; its failure becomes the status line. */
    void startJob (JobKind kind, JobRunner::Job job);

    /** Shows a measure of the running job, or a status line. Any thread. */
    void postProgress (const nv::Progress& progress);
    void showMeasure (const nv::StepMeasure& measure);
    void cancelJob();

    /** On the message thread, once the job is collected: takes in the release a lookup
        found, and enables the controls that fit what is now known. */
    void finishEndedJob();
    void startLookup();
    void startStartupCheck();
    void startInstall();
    void saveDiagnostics();
    /** The diagnostics text of the view's installation with the log given; never throws. */
    juce::String diagnosticsOf (const juce::String& log) const;

    juce::TextButton checkButton { "Check for updates" };
    juce::TextButton installButton { "Install / Update" };
    juce::TextButton saveLogButton { "Save installer log" };
    juce::TextButton cancelButton { "Cancel" };
    /** The bar reads it on the message thread; the job's measures reach it through the timer. */
    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };
    juce::ComboBox editionBox;
    juce::Label brandLabel;
    juce::Label titleLabel;
    juce::Label descriptionLabel;
    juce::Label editionLabel;
    juce::Label statusLabel;
    const std::function<nv::Installation()> installationOf;
    std::mutex logLock;
    juce::String pendingStatus;
    std::optional<nv::StepMeasure> pendingMeasure;
    JobKind runningJob = JobKind::lookup;
    juce::String logText;
    /** Which of the job's progress reports logText keeps; guarded by logLock. */
    nv::LogThinning logThinning;
    std::optional<nv::Release> release;
    /** Written only by the running job; read on the message thread once the job is collected. */
    std::optional<nv::Release> foundRelease;
    std::unique_ptr<juce::FileChooser> fileChooser;
    EditionActions actions;
    /** Last, so that a running job, which uses the members above, ends before any of them goes. */
    JobRunner jobs;

    JUCE_DECLARE_NON_COPYABLE (InstallerView)
};
