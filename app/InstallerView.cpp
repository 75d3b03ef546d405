#include "InstallerView.h"

namespace
{
const juce::Colour background (0xff11151b);
const juce::Colour divider (0xff344151);
const juce::Colour descriptionText (0xffb7bdc7);
constexpr int timerIntervalMs = 125;

void setFixedText (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}
} // namespace

InstallerView::InstallerView (bool runStartupCheck)
{
    setSize (650, 570);

    setFixedText (brandLabel, "NORVANE");
    brandLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    setFixedText (titleLabel, "Tessary / Installer & updater");
    titleLabel.setFont (juce::Font (20.0f));
    setFixedText (descriptionLabel, "Installs Tessary and Rovenna. Save your session and quit audio apps "
                                    "before installing. Presets and activation stay in place.");
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setColour (juce::Label::textColourId, descriptionText);
    descriptionLabel.setMinimumHorizontalScale (1.0f);
    setFixedText (editionLabel, "Choose Free or Premium");
    setFixedText (statusLabel, "Checking for an approved release...");
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setMinimumHorizontalScale (1.0f);

    editionBox.addItem ("Free", 1);
    editionBox.addItem ("Premium", 2);
    editionBox.setSelectedId (1, juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*> { &brandLabel, &titleLabel, &descriptionLabel,
                                                                   &editionLabel, &statusLabel, &editionBox,
                                                                   &checkButton, &installButton, &saveLogButton })
        addAndMakeVisible (control);

    startTimer (timerIntervalMs);

    // The start-up check arrives with the release lookup.
    juce::ignoreUnused (runStartupCheck);
}

InstallerView::~InstallerView()
{
    stopTimer();

    // A job holds this view; it must end before any member goes.
    if (worker.joinable())
        worker.join();
}

void InstallerView::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (divider);
    g.fillRect (28, 108, 594, 1);
}

void InstallerView::resized()
{
    brandLabel.setBounds (28, 22, 580, 32);
    titleLabel.setBounds (28, 62, 590, 30);
    descriptionLabel.setBounds (28, 125, 594, 65);
    editionBox.setBounds (28, 205, 220, 34);
    editionLabel.setBounds (265, 205, 355, 34);
    checkButton.setBounds (28, 345, 230, 40);
    installButton.setBounds (274, 345, 348, 40);
    statusLabel.setBounds (28, 407, 594, 90);
    saveLogButton.setBounds (28, 514, 210, 30);
}

void InstallerView::postStatus (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (logLock);
    pendingStatus = line;
    logText << juce::Time::getCurrentTime().toISO8601 (true) << "  " << line << "\n";
}

juce::String InstallerView::getLogText()
{
    const std::lock_guard<std::mutex> lock (logLock);
    return logText;
}

void InstallerView::timerCallback()
{
    juce::String line;
    {
        const std::lock_guard<std::mutex> lock (logLock);
        std::swap (line, pendingStatus);
    }

    if (line.isNotEmpty())
        statusLabel.setText (line, juce::dontSendNotification);
}
