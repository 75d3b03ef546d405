#pragma once

#include "EditionActions.h"
#include "JobRunner.h"
#include "ProgressBarLook.h"
#include "ProgressText.h"
#include "ReleaseNotesPanel.h"
#include "base/Failure.h"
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
    download, staging or commit, and Cancel (or Escape) asks it to stop until its commit begins.
    Once a lookup has found a release, the view says how much it downloads and where it
    installs, and its notes open in a panel of their own; after the first job a toggle lets the
    person include beta releases, on where the edition's installed release is a beta. */
class InstallerView : public juce::Component, public juce::Timer, private juce::FocusChangeListener
{
public:
    /** Whether a new view starts the start-up check at once: the running audio apps, recovery of
        an interrupted install when none runs, then the release of the edition installed alone, or
        else of Free. The preview and tests that drive the controls themselves start none. */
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
    /** Space presses the focused button, as Return does; Escape closes the open panel, or else
        cancels as Cancel does. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** While a panel is open, Tab moves only between its controls. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    /** Makes the line the next status line and appends it, time-stamped, to the log. Any thread. */
    void postStatus (const juce::String& line);

    /** True from the start of a job until the message thread has taken in its end. */
    bool isBusy() const { return jobs.isBusy(); }

    /** True when no job runs. Otherwise the window stays, and the status line says why: "An
        installation is running. Cancel it or wait until it ends." ("A check for updates is
        running. …" during a lookup, and "An installation is running. Wait until it ends." once
        the commit has begun). That line stays while the job's measure lines only move the bar,
        until the job reports a step of its own or ends. Message thread. */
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

    /** Runs the job unless one is running; its failure becomes the status line, with what to do
        about it on a line of its own. */
    void startJob (JobKind kind, JobRunner::Job job);
    void postFailure (const nv::Failure& failure);

    /** Shows a measure of the running job, or a status line. Any thread. */
    void postProgress (const nv::Progress& progress);
    void showMeasure (const nv::StepMeasure& measure);
    void cancelJob();

    /** On the message thread, once the job is collected: takes in the release a lookup
        found, and enables the controls that fit what is now known. */
    void finishEndedJob();
    /** Looks up the edition shown, in the channel its installed release follows until the
        person has set the beta toggle for it, then in the toggle's. */
    void startLookup();
    void showReleaseSummary();
    void openReleaseNotes();
    void closeReleaseNotes();
    void startStartupCheck();
    void startInstall();
    void saveDiagnostics();
    /** The diagnostics text of the view's installation with the log given; never throws. */
    juce::String diagnosticsOf (const juce::String& log) const;

    juce::TextButton checkButton { "Check for updates" };
    juce::TextButton installButton { "Install / Update" };
    juce::TextButton saveLogButton { "Save installer log" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton whatsNewButton { "What's new" };
    juce::ToggleButton betaToggle { "Include beta releases" };
    /** The bar reads it on the message thread; the job's measures reach it through the timer. */
    double progressValue = 0.0;
    /** Before the bar, which draws with it until its end. */
    ProgressBarLook progressLook;
    juce::ProgressBar progressBar { progressValue };
    nv::DownloadRate downloadRate;
    juce::ComboBox editionBox;
    juce::Label brandLabel;
    juce::Label titleLabel;
    juce::Label descriptionLabel;
    juce::Label editionLabel;
    juce::Label statusLabel;
    /** The download's size and the plug-in folder, for the release found. */
    juce::Label summaryLabel;
    ReleaseNotesPanel notesPanel;
    /** Whether What's new had the keyboard when the panel opened, to have it back at the close. */
    bool notesOpenedByKeyboard = false;
    /** True once the person has set the beta toggle for the edition shown. */
    bool toggleChoosesChannel = false;
    /** Where the edition installs, as the last collected job found it. */
    juce::String pluginFolder;
    const std::function<nv::Installation()> installationOf;
    std::mutex logLock;
    juce::String pendingStatus;
    std::optional<nv::StepMeasure> pendingMeasure;
    /** Whether pendingStatus came with a measure: a line that only tells the bar's progress. */
    bool pendingLineMeasures = false;
    std::optional<nv::ChangedFilesFetched> pendingChangedFiles;
    /** The refusal to close, while measure lines do not replace it on the status line. */
    juce::String heldLine;
    /** What the running install has fetched, where it fetched only the files that changed. */
    std::optional<nv::ChangedFilesFetched> changedFiles;
    JobKind runningJob = JobKind::lookup;
    juce::String logText;
    /** Which of the job's progress reports logText keeps; guarded by logLock. */
    nv::LogThinning logThinning;
    std::optional<nv::Release> release;
    /** Written only by the running job; read on the message thread once the job is collected. */
    std::optional<nv::Release> foundRelease;
    /** The same for the edition the start-up check chose, and the channel a lookup followed. */
    std::optional<juce::String> startEdition;
    std::optional<nv::ReleaseChannel> foundChannel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    EditionActions actions;
    /** Last, so that a running job, which uses the members above, ends before any of them goes. */
    JobRunner jobs;

    JUCE_DECLARE_NON_COPYABLE (InstallerView)
};
