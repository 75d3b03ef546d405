#include "EditionActions.h"

#include "AudioAppWait.h"
#include "ConfirmationTexts.h"
#include "InstallerLayout.h"
#include "base/Catalogue.h"
#include "install/GoBackRun.h"
#include "install/InstallRun.h"
#include "install/KeptRelease.h"
#include "install/UninstallRun.h"
#include "release/EditionRules.h"
#include "transaction/InstallerLock.h"

EditionActions::EditionActions (Host viewHost) : host (std::move (viewHost))
{
    more.setComponentID ("more");
    more.setDescription ("Opens the other actions for the chosen edition, such as uninstalling it.");
    more.setMouseClickGrabsKeyboardFocus (false);
    more.onClick = [this] { openActions(); };
    panel.setComponentID ("panel");
    panel.onClosed = [this]
    {
        more.setEnabled (true);

        if (more.isShowing())
            more.grabKeyboardFocus();
    };
}

void EditionActions::addTo (juce::Component& view)
{
    view.addChildComponent (more);
    view.addChildComponent (panel);
}

void EditionActions::place()
{
    const auto& button = nv::layout::moreButton;
    more.setBounds (button.x, button.y, button.width, button.height);
    const auto& area = nv::layout::panel;
    panel.setBounds (area.x, area.y, area.width, area.height);
}

void EditionActions::jobStarted()
{
    // The job already runs: what it notes is taken in, and cleared, by jobEnded alone.
    more.setEnabled (false);
}

void EditionActions::jobEnded (const juce::String& chosenEdition, const std::optional<nv::Release>& release)
{
    edition = chosenEdition;
    const auto justBlocked = std::exchange (installBlockedBySharedPlugin, false) && release.has_value();

    if (justBlocked)
        blockedRelease = release;
    else if (! release.has_value() || ! blockedRelease.has_value()
             || release->signedMetadata != blockedRelease->signedMetadata)
        blockedRelease.reset();

    more.setEnabled (true);
    more.setVisible (! applicableChoices().empty());

    if (justBlocked)
        confirmSwitch();
}

nv::Installed EditionActions::install (const nv::Installation& installation, const nv::Release& release,
                                       const nv::ProgressCallback& progress, nv::Cancellation& cancellation)
{
    try
    {
        return nv::installOnceAudioAppsQuit (installation, release, progress, cancellation);
    }
    catch (const nv::Failure& failure)
    {
        installBlockedBySharedPlugin = failure.reason == nv::Failure::Reason::sharedPluginNewer;
        throw;
    }
}

std::vector<ConfirmationPanel::Choice> EditionActions::applicableChoices()
{
    std::vector<ConfirmationPanel::Choice> choices;
    nv::Installation installation;

    try
    {
        installation = host.installationOf();
    }
    catch (const std::exception&)
    {
        // The view has said why the installation cannot be found; nothing applies to it.
        return choices;
    }

    if (nv::hasReceipt (installation, edition))
        choices.push_back ({ "uninstall", "Uninstall " + nv::productName (edition) + "...",
                             "Asks to confirm, then removes the chosen edition from the plug-in folders.",
                             [this] { confirmUninstall(); } });

    if (blockedRelease.has_value() && blockedRelease->edition == edition
        && nv::hasReceipt (installation, nv::otherEdition (edition)))
        choices.push_back ({ "switch", "Switch to " + nv::productName (edition) + "...",
                             "Asks to confirm, then removes the other edition and installs the chosen one.",
                             [this] { confirmSwitch(); } });

    if (const auto kept = nv::keptPreviousRelease (installation, edition))
    {
        choices.push_back ({ "goBack", "Go back to " + kept->release.version + "...",
                             "Asks to confirm, then installs the release installed before from the copy kept of it.",
                             [this] { confirmGoBack(); } });
        choices.push_back ({ "removeKept", "Remove the kept copy (" + nv::megabytes (kept->bytes) + " MB)...",
                             "Asks to confirm, then removes the copies of packages kept for going back.",
                             [this] { confirmRemovingKeptCopy(); } });
    }

    return choices;
}

void EditionActions::openActions()
{
    auto choices = applicableChoices();

    if (choices.empty())
        return;

    more.setEnabled (false);
    panel.open ("More for " + nv::productName (edition), "Choose what to do. Each action says what it changes first.",
                std::move (choices), "Close", ConfirmationPanel::Arrangement::list);
}

std::optional<juce::String> EditionActions::confirmationText (const std::function<juce::String()>& read)
{
    try
    {
        return read();
    }
    catch (const std::exception& failure)
    {
        host.report (juce::String::fromUTF8 (failure.what()));
        return std::nullopt;
    }
}

void EditionActions::confirmUninstall()
{
    const auto installation = host.installationOf();
    const auto text = confirmationText ([&] { return nv::removalText (installation, edition); });

    if (! text.has_value())
        return;

    const auto uninstall = [this, toRemove = edition]
    {
        host.startJob (
            [report = host.report, installationOf = host.installationOf, toRemove] (nv::Cancellation& cancellation)
            {
                const auto installation = installationOf();
                nv::waitUntilNoAudioAppRuns (installation, "The removal", report, cancellation);
                report (nv::outcomeLine (nv::runUninstall (installation, toRemove, report, cancellation)));
            });
    };

    more.setEnabled (false);
    panel.open ("Uninstall " + nv::productName (edition) + "?", *text,
                { { "confirm", "Uninstall", "Removes what this panel lists.", uninstall } }, "Cancel",
                ConfirmationPanel::Arrangement::confirmation);
}

void EditionActions::confirmSwitch()
{
    if (! blockedRelease.has_value())
        return;

    const auto installation = host.installationOf();
    const auto release = *blockedRelease;
    const auto text = confirmationText ([&] { return nv::switchText (installation, release); });

    if (! text.has_value())
        return;

    const auto switchEditions = [this, release]
    {
        host.startJob (
            [report = host.report, installationOf = host.installationOf, release] (nv::Cancellation& cancellation)
            {
                const auto installation = installationOf();
                const auto other = nv::otherEdition (release.edition);
                const auto switching = "Switching to " + nv::productName (release.edition) + " stopped ";
                nv::waitUntilNoAudioAppRuns (installation, "The switch", report, cancellation);

                // The other edition goes only once this one's package is proven and staged.
                bool removed = false;

                try
                {
                    report (nv::outcomeLine (
                        nv::runInstallReplacing (installation, release, report, cancellation,
                                                 [&]
                                                 {
                                                     report (nv::outcomeLine (
                                                         nv::runUninstall (installation, other, report, cancellation)));
                                                     removed = true;
                                                 })));
                }
                catch (const nv::Failure& failure)
                {
                    throw nv::Failure (juce::String::fromUTF8 (failure.what()) + "\n" + switching
                                           + (removed ? "after removing " + nv::productName (other) + ": "
                                                            + nv::productName (release.edition)
                                                            + " is not installed yet. Install / Update tries again."
                                                      : "before anything was removed: " + nv::productName (other)
                                                            + " is still installed."),
                                       failure.kind, failure.reason);
                }
            });
    };

    more.setEnabled (false);
    panel.open ("Switch to " + nv::productName (release.edition) + "?", *text,
                { { "confirm", "Switch editions",
                    "Fetches and proves this edition, then removes the other one and installs this one.",
                    switchEditions } },
                "Cancel", ConfirmationPanel::Arrangement::confirmation);
}

void EditionActions::confirmGoBack()
{
    const auto kept = nv::keptPreviousRelease (host.installationOf(), edition);

    if (! kept.has_value())
        return;

    const auto product = nv::productDisplayName (kept->release);
    const auto goBack = [this, toGoBack = edition]
    {
        host.startJob (
            [report = host.report, installationOf = host.installationOf, toGoBack] (nv::Cancellation& cancellation)
            {
                const auto installation = installationOf();
                nv::waitUntilNoAudioAppRuns (installation, "Going back", report, cancellation);
                report (nv::wentBackLine (nv::runGoBack (installation, toGoBack, report, cancellation)));
            });
    };

    more.setEnabled (false);
    panel.open ("Go back to " + kept->release.version + "?",
                "Installs " + product + " " + kept->release.version
                    + " again, from the copy of its package the installer kept.\n"
                      "The copy is proven again by the digest its signed receipt names before anything is written, "
                      "and Norvane's release service is asked whether that release was withdrawn.\n"
                      "The kept copies take "
                    + nv::megabytes (kept->bytes) + " MB.",
                { { "confirm", "Go back", "Installs the earlier release from the kept copy.", goBack } }, "Cancel",
                ConfirmationPanel::Arrangement::confirmation);
}

void EditionActions::confirmRemovingKeptCopy()
{
    const auto kept = nv::keptPreviousRelease (host.installationOf(), edition);

    if (! kept.has_value())
        return;

    const auto product = nv::productDisplayName (kept->release) + " " + kept->release.version;
    const auto remove = [this, toClear = edition, product]
    {
        host.startJob (
            [report = host.report, installationOf = host.installationOf, toClear, product] (nv::Cancellation&)
            {
                const auto installation = installationOf();
                // An install keeping its copies meanwhile would see them go halfway.
                const nv::InstallerLock lock (installation.lockName);
                nv::removeKeptRelease (installation, toClear);
                report ("Removed the kept copy of " + product + ".");
            });
    };

    more.setEnabled (false);
    panel.open ("Remove the kept copy?",
                "Removes the copies of packages kept for going back to " + product + ", which take "
                    + nv::megabytes (kept->bytes)
                    + " MB.\nThe installed release stays; going back is no longer "
                      "offered.",
                { { "confirm", "Remove", "Removes the kept copies.", remove } }, "Cancel",
                ConfirmationPanel::Arrangement::confirmation);
}
