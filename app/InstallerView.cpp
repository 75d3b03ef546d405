#include "InstallerView.h"

#include "InstallerLayout.h"
#include "PanelFocus.h"
#include "ReleaseSummary.h"
#include "files/DestinationSafety.h"
#include "install/ChannelChoice.h"
#include "install/Diagnostics.h"
#include "install/FailureAdvice.h"
#include "install/InstallRun.h"
#include "install/InstalledBundles.h"
#include "install/ReleaseLookup.h"
#include "install/StartupCheck.h"
#include "package/PackageIndex.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/ReleaseStatus.h"

namespace
{
const juce::Colour background (0xff11151b);
const juce::Colour divider (0xff344151);
const juce::Colour descriptionText (0xffb7bdc7);
const juce::Colour focusRing (0xff5aa9ff);
const juce::Colour progressTrack (0xff1d2530);
const juce::Colour progressTextOverTrack (0xffe6e9ee);
constexpr int timerIntervalMs = 125;

void setLabelText (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}
} // namespace

InstallerView::InstallerView (std::function<nv::Installation()> installationOfView, StartupCheck startupCheck)
    : progressLook (progressTextOverTrack, background), installationOf (std::move (installationOfView)),
      actions ({ installationOf, [this] (const nv::Progress& progress) { postProgress (progress); },
                 [this] (JobRunner::Job job) { startJob (JobKind::install, std::move (job)); } })
{
    setSize (nv::layout::viewWidth, nv::layout::viewHeight);

    setLabelText (brandLabel, "NORVANE");
    brandLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    setLabelText (titleLabel, "Tessary / Installer & updater");
    titleLabel.setFont (juce::Font (20.0f));
    setLabelText (descriptionLabel, "Installs Tessary and Rovenna. Save your session and quit audio apps "
                                    "before installing. Presets and activation stay in place.");
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setColour (juce::Label::textColourId, descriptionText);
    descriptionLabel.setMinimumHorizontalScale (1.0f);
    setLabelText (editionLabel, "Choose Free or Premium");
    setLabelText (statusLabel, "Checking for an approved release...");
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setMinimumHorizontalScale (1.0f);

    editionBox.addItemList (juce::StringArray (nv::editionNames.data(), (int) nv::editionNames.size()), 1);
    editionBox.setSelectedId (1, juce::dontSendNotification);

    // The IDs name the controls for tests and tools that drive the view.
    const std::pair<juce::Component*, const char*> controls[] = {
        { &brandLabel, "brand" },         { &titleLabel, "title" },      { &descriptionLabel, "description" },
        { &editionLabel, "editionLine" }, { &statusLabel, "status" },    { &editionBox, "edition" },
        { &checkButton, "check" },        { &installButton, "install" }, { &saveLogButton, "saveLog" }
    };

    for (const auto& [control, id] : controls)
    {
        control->setComponentID (id);
        addAndMakeVisible (control);
    }

    // Shown only while a job runs, so the first view stays as it was.
    progressBar.setComponentID ("progress");
    progressBar.setColour (juce::ProgressBar::backgroundColourId, progressTrack);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, focusRing);
    progressBar.setLookAndFeel (&progressLook);
    cancelButton.setComponentID ("cancel");
    addChildComponent (progressBar);
    addChildComponent (cancelButton);
    actions.addTo (*this);

    // Shown once a job has ended, or a lookup has found a release; the panel only while open.
    betaToggle.setComponentID ("beta");
    summaryLabel.setComponentID ("summary");
    summaryLabel.setColour (juce::Label::textColourId, descriptionText);
    summaryLabel.setMinimumHorizontalScale (1.0f);
    whatsNewButton.setComponentID ("whatsNew");

    for (auto* control :
         std::initializer_list<juce::Component*> { &betaToggle, &summaryLabel, &whatsNewButton, &notesPanel })
        addChildComponent (control);

    // Focus moves by the Tab key only, and is ringed where it is (paintOverChildren): a click
    // leaves the pointer to show where the user is, and the first view has no control focused.
    for (auto* control : std::initializer_list<juce::Component*> {
             &editionBox, &checkButton, &installButton, &saveLogButton, &cancelButton, &betaToggle, &whatsNewButton })
        control->setMouseClickGrabsKeyboardFocus (false);

    juce::Desktop::getInstance().addFocusChangeListener (this);

    // What assistive technology says of each control. JUCE titles a label, a button and the
    // edition box with the text they show, read afresh each time, so the status line and the
    // install button's "Repair installation" are always told as shown; each has a description.
    brandLabel.setDescription ("The vendor of the plug-ins.");
    titleLabel.setDescription ("This program: the installer and updater of Tessary.");
    descriptionLabel.setDescription ("What the installer does, and what to do before installing.");
    editionBox.setDescription ("The edition to look up and install: Free or Premium.");
    editionLabel.setDescription ("What this installer has installed of the chosen edition.");
    checkButton.setDescription ("Looks up the newest signed release of the chosen edition.");
    installButton.setDescription ("Installs, updates or repairs the chosen edition from its newest signed release.");
    statusLabel.setDescription ("What the installer is doing, or how its last job ended.");
    saveLogButton.setDescription ("Saves the log of this run into a file for Norvane's support.");
    cancelButton.setDescription ("Stops the running check or download before it changes anything. Escape does too.");
    betaToggle.setDescription ("Whether checks for updates of the chosen edition include beta releases.");
    summaryLabel.setDescription ("How much the release found downloads, and the folder it installs into.");
    whatsNewButton.setDescription ("Shows what changed in the release found, as its notes say.");
    progressBar.setTitle ("Progress");
    progressBar.setDescription ("How far the download, the check of the files or the installation has come.");

    editionBox.onChange = [this]
    {
        toggleChoosesChannel = false;
        startLookup();
    };
    checkButton.onClick = [this] { startLookup(); };
    betaToggle.onClick = [this]
    {
        toggleChoosesChannel = true;
        startLookup();
    };
    installButton.onClick = [this] { startInstall(); };
    saveLogButton.onClick = [this] { saveDiagnostics(); };
    cancelButton.onClick = [this] { cancelJob(); };
    whatsNewButton.onClick = [this] { openReleaseNotes(); };
    notesPanel.onClose = [this] { closeReleaseNotes(); };

    startTimer (timerIntervalMs);

    if (startupCheck == StartupCheck::run)
        startStartupCheck();
}

InstallerView::~InstallerView()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    progressBar.setLookAndFeel (nullptr);
}

void InstallerView::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (divider);
    const auto& line = nv::layout::divider;
    g.fillRect (line.x, line.y, line.width, line.height);
}

void InstallerView::paintOverChildren (juce::Graphics& g)
{
    for (auto* control :
         std::initializer_list<juce::Component*> { &editionBox, &checkButton, &installButton, &saveLogButton,
                                                   &cancelButton, &betaToggle, &whatsNewButton, &actions.moreButton() })
    {
        if (control->isVisible() && control->hasKeyboardFocus (true))
        {
            g.setColour (focusRing);
            g.drawRoundedRectangle (control->getBounds().toFloat().expanded (3.0f), 5.0f, 2.0f);
        }
    }
}

bool InstallerView::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (notesPanel.isVisible())
            closeReleaseNotes();
        else if (cancelButton.isVisible() && cancelButton.isEnabled())
            cancelJob();
        else
            return false;

        return true;
    }

    // JUCE's buttons take Return themselves.
    if (key != juce::KeyPress::spaceKey)
        return false;

    for (juce::Button* button :
         std::initializer_list<juce::Button*> { &checkButton, &installButton, &saveLogButton, &cancelButton,
                                                &betaToggle, &whatsNewButton, &actions.moreButton() })
    {
        if (button->hasKeyboardFocus (false) && button->isShowing() && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    }

    return false;
}

void InstallerView::resized()
{
    namespace layout = nv::layout;
    const std::pair<juce::Component*, layout::Box> placed[] = { { &brandLabel, layout::brand },
                                                                { &titleLabel, layout::title },
                                                                { &descriptionLabel, layout::description },
                                                                { &editionBox, layout::editionBox },
                                                                { &editionLabel, layout::editionLine },
                                                                { &progressBar, layout::progressBar },
                                                                { &cancelButton, layout::cancelButton },
                                                                { &checkButton, layout::checkButton },
                                                                { &installButton, layout::installButton },
                                                                { &statusLabel, layout::status },
                                                                { &saveLogButton, layout::saveLogButton },
                                                                { &betaToggle, layout::betaToggle },
                                                                { &summaryLabel, layout::releaseSummary },
                                                                { &whatsNewButton, layout::whatsNewButton },
                                                                { &notesPanel, layout::panel } };

    for (const auto& [control, box] : placed)
        control->setBounds (box.x, box.y, box.width, box.height);

    actions.place();
}

void InstallerView::postStatus (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (logLock);
    pendingStatus = line;
    pendingLineMeasures = false;
    logText << nv::logEntry (line);
}

void InstallerView::postProgress (const nv::Progress& progress)
{
    const std::lock_guard<std::mutex> lock (logLock);

    // The status line shows every step; the log keeps what tells the story.
    if (progress.line.isNotEmpty())
    {
        pendingStatus = progress.line;
        pendingLineMeasures = false;
    }

    if (logThinning.keeps (progress))
        logText << nv::logEntry (progress.line);

    if (progress.measure.has_value())
    {
        pendingMeasure = progress.measure;
        pendingLineMeasures = progress.line.isNotEmpty();
    }

    if (progress.changedFilesFetched.has_value())
        pendingChangedFiles = progress.changedFilesFetched;
}

juce::String InstallerView::getLogText()
{
    const std::lock_guard<std::mutex> lock (logLock);
    return logText;
}

void InstallerView::startJob (JobKind kind, JobRunner::Job job)
{
    if (! jobs.start (std::move (job), [this] (const nv::Failure& failure) { postFailure (failure); }))
        return;

    runningJob = kind;
    {
        const std::lock_guard<std::mutex> lock (logLock);
        pendingMeasure.reset();
        pendingChangedFiles.reset();
    }
    heldLine.clear();
    downloadRate = {};
    checkButton.setEnabled (false);
    installButton.setEnabled (false);
    editionBox.setEnabled (false);
    betaToggle.setEnabled (false);
    cancelButton.setEnabled (true);
    cancelButton.setVisible (true);
    actions.jobStarted();
}

void InstallerView::postFailure (const nv::Failure& failure)
{
    const auto advice = nv::whatToDoAbout (failure);
    const auto message = juce::String::fromUTF8 (failure.what());
    postStatus (advice.isEmpty() ? message : message + "\n" + advice);
}

void InstallerView::timerCallback()
{
    juce::String line;
    std::optional<nv::StepMeasure> measure;
    std::optional<nv::ChangedFilesFetched> fetched;
    bool lineMeasures = false;
    {
        const std::lock_guard<std::mutex> lock (logLock);
        std::swap (line, pendingStatus);
        std::swap (measure, pendingMeasure);
        std::swap (fetched, pendingChangedFiles);
        lineMeasures = std::exchange (pendingLineMeasures, false);
    }

    // A held refusal gives way to the job's next step, not to the bar's measure in words.
    const bool held = heldLine.isNotEmpty() && (lineMeasures || line == heldLine);

    if (line.isNotEmpty() && ! held)
    {
        heldLine.clear();
        statusLabel.setText (line, juce::dontSendNotification);
        announce (line);
    }

    if (fetched.has_value() && release.has_value())
    {
        changedFiles = fetched;
        showReleaseSummary();
    }

    if (measure.has_value() && jobs.isBusy())
    {
        downloadRate.add (juce::Time::getMillisecondCounterHiRes() / 1000.0, *measure);
        showMeasure (*measure);
    }

    // The transaction is never cut short by a click.
    if (jobs.hasCommitBegun())
        cancelButton.setVisible (false);

    if (jobs.collectEnded())
        finishEndedJob();
}

void InstallerView::showMeasure (const nv::StepMeasure& measure)
{
    // A download whose length was not announced shows JUCE's busy bar, with the bytes held.
    progressValue = measure.total > 0 ? juce::jlimit (0.0, 1.0, (double) measure.done / (double) measure.total) : -1.0;
    progressBar.setTextToDisplay (nv::progressText (measure, downloadRate.bytesPerSecond()));
    progressBar.setVisible (true);
}

void InstallerView::cancelJob()
{
    if (jobs.requestCancel())
        cancelButton.setEnabled (false);
}

bool InstallerView::mayClose()
{
    if (! jobs.isBusy())
        return true;

    const juce::String refusal = jobs.hasCommitBegun() ? "An installation is running. Wait until it ends."
                                 : runningJob == JobKind::install
                                     ? "An installation is running. Cancel it or wait until it ends."
                                     : "A check for updates is running. Cancel it or wait until it ends.";
    postStatus (refusal);

    // Shown at once, and held while the bar alone moves: the close button is seen to answer.
    heldLine = refusal;
    statusLabel.setText (refusal, juce::dontSendNotification);
    announce (refusal);
    return false;
}

void InstallerView::finishEndedJob()
{
    progressBar.setVisible (false);
    cancelButton.setVisible (false);

    if (foundRelease.has_value())
        release = std::exchange (foundRelease, std::nullopt);

    if (const auto edition = std::exchange (startEdition, std::nullopt))
        editionBox.setSelectedItemIndex (juce::StringArray (nv::editionNames.data(), (int) nv::editionNames.size())
                                             .indexOf (*edition),
                                         juce::dontSendNotification);

    if (const auto channel = std::exchange (foundChannel, std::nullopt))
        betaToggle.setToggleState (*channel == nv::ReleaseChannel::beta, juce::dontSendNotification);

    checkButton.setEnabled (true);
    editionBox.setEnabled (true);
    betaToggle.setEnabled (true);
    betaToggle.setVisible (true);
    installButton.setEnabled (release.has_value());

    try
    {
        const auto installation = installationOf();
        const auto edition = editionBox.getText();
        const auto installed = nv::readInstalledRelease (installation, edition);
        editionLabel.setText (nv::installedEditionLine (installed, nv::hasBundlesOfEdition (installation, edition)),
                              juce::dontSendNotification);
        pluginFolder = installation.pluginRoots.empty() ? juce::String()
                                                        : installation.pluginRoots.begin()->second.getFullPathName();

        if (release.has_value())
            installButton.setButtonText (installed == release->version ? "Repair installation" : "Install / Update");
    }
    catch (const std::exception& failure)
    {
        // Without a state folder there is no installed version to show; say why instead.
        postStatus (juce::String::fromUTF8 (failure.what()));
    }

    actions.jobEnded (editionBox.getText(), release);
    showReleaseSummary();
}

void InstallerView::showReleaseSummary()
{
    if (! release.has_value())
    {
        closeReleaseNotes();
        summaryLabel.setVisible (false);
        whatsNewButton.setVisible (false);
        return;
    }

    const auto width = summaryLabel.getWidth() - summaryLabel.getBorderSize().getLeftAndRight();
    summaryLabel.setText (nv::releaseSummaryLine (nv::downloadSizeOf (*release), changedFiles, pluginFolder,
                                                  summaryLabel.getFont(), width),
                          juce::dontSendNotification);
    summaryLabel.setVisible (true);
    whatsNewButton.setVisible (nv::releaseNotesOf (*release).isNotEmpty());
}

void InstallerView::openReleaseNotes()
{
    if (! release.has_value())
        return;

    notesOpenedByKeyboard = whatsNewButton.hasKeyboardFocus (false);
    notesPanel.show (nv::productDisplayName (*release) + " " + release->version, nv::releaseNotesOf (*release));
    notesPanel.setVisible (true);
    notesPanel.toFront (false);
    notesPanel.firstControl().grabKeyboardFocus();
}

void InstallerView::closeReleaseNotes()
{
    if (! notesPanel.isVisible())
        return;

    // Focus leaves the panel before it hides; otherwise JUCE hands it to the first control,
    // which would then show a ring the person never asked for.
    if (notesOpenedByKeyboard && whatsNewButton.isShowing())
        whatsNewButton.grabKeyboardFocus();
    else if (notesPanel.hasKeyboardFocus (true))
        juce::Component::unfocusAllComponents();

    notesPanel.setVisible (false);
}

std::unique_ptr<juce::ComponentTraverser> InstallerView::createKeyboardFocusTraverser()
{
    return std::make_unique<PanelFocus> ([this]() -> juce::Component*
                                         { return notesPanel.isVisible() ? &notesPanel : nullptr; });
}

void InstallerView::startLookup()
{
    if (jobs.isBusy())
        return;

    release.reset();
    changedFiles.reset();
    showReleaseSummary();
    const auto edition = editionBox.getText();
    const auto toggled = toggleChoosesChannel ? std::optional<nv::ReleaseChannel> (
                             betaToggle.getToggleState() ? nv::ReleaseChannel::beta : nv::ReleaseChannel::stable)
                                              : std::nullopt;

    startJob (JobKind::lookup,
              [this, edition, toggled] (nv::Cancellation& jobCancellation)
              {
                  const auto installation = installationOf();
                  auto choice = nv::channelChosenBy (installation, edition);

                  if (toggled.has_value())
                      choice.channel = *toggled;

                  foundChannel = choice.channel;
                  foundRelease =
                      nv::lookUpRelease (
                          installation, edition, [this] (const nv::Progress& progress) { postProgress (progress); },
                          jobCancellation, choice)
                          .release;
              });
}

void InstallerView::startStartupCheck()
{
    startJob (JobKind::lookup,
              [this] (nv::Cancellation& jobCancellation)
              {
                  const auto installation = installationOf();
                  const auto edition = nv::editionToStartOn (installation);
                  startEdition = edition;
                  const auto choice = nv::channelChosenBy (installation, edition);
                  foundChannel = choice.channel;
                  foundRelease = nv::checkAtStart (
                      installation, edition, choice, [this] (const nv::Progress& progress) { postProgress (progress); },
                      jobCancellation);
              });
}

void InstallerView::startInstall()
{
    if (! release.has_value())
        return;

    changedFiles.reset();
    showReleaseSummary();

    startJob (JobKind::install,
              [this, toInstall = *release] (nv::Cancellation& jobCancellation)
              {
                  postStatus ("Checking running audio apps...");
                  postStatus (nv::outcomeLine (actions.install (
                      installationOf(), toInstall, [this] (const nv::Progress& progress) { postProgress (progress); },
                      jobCancellation)));
              });
}

void InstallerView::saveDiagnostics()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Save installer diagnostics", suggestedDiagnosticsFile(),
                                                       "*.txt", true, false, nullptr);

    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    fileChooser->launchAsync (flags,
                              [view = juce::Component::SafePointer<InstallerView> (this)] (
                                  const juce::FileChooser& chooser)
                              {
                                  const auto target = chooser.getResult();

                                  if (view != nullptr && target != juce::File())
                                      view->writeDiagnostics (target);
                              });
}

juce::File InstallerView::suggestedDiagnosticsFile()
{
    // A minimal system may have no desktop folder, and a dialog that opens on none saves nothing.
    auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    return folder.getChildFile ("Norvane-installer.txt");
}

juce::String InstallerView::diagnosticsOf (const juce::String& log) const
{
    try
    {
        return nv::diagnosticsText (installationOf(), log);
    }
    catch (const std::exception& failure)
    {
        return nv::diagnosticsTextWithout (juce::String::fromUTF8 (failure.what()), log);
    }
}

void InstallerView::writeDiagnostics (const juce::File& target)
{
    juce::String failure;

    {
        const std::lock_guard<std::mutex> lock (logLock);
        failure = nv::replaceWithText (target, diagnosticsOf (logText));
    }

    const auto path = target.getFullPathName();
    postStatus (failure.isEmpty() ? "Saved the installer log to " + path + "."
                                  : "Could not save the installer log to " + path + ": " + failure);
}
