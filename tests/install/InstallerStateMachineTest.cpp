// The installer as a state machine: random sequences of what a vendor and the people at a machine
// do (publish stable releases and betas of either edition, rotate the release key to a new one,
// retiring or dropping the old one, install, repair, uninstall, damage a receipt or the newest
// root kept, fail a file-system call in the middle of a transaction, publish between an install's
// lookup and its download, run a whole other install or uninstall while an install waits to
// commit, run two update checks at once), run against the real core on a machine of the test's
// own, with the invariants checked after every step, and after the last one every installed
// edition repaired and uninstalled. Each sequence comes from a seed and replays exactly; a failure
// prints the seed and the shortest sequence found that still breaks an invariant.
// NV_STATE_MACHINE_SEQUENCES and NV_STATE_MACHINE_FIRST_SEED set how many sequences run and from
// which seed (tools/run-state-machine.sh runs a long campaign).

#include "PackageBuilder.h"
#include "PackageFolder.h"
#include "ReleaseService.h"
#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "fixtures/FailureOf.h"
#include "fixtures/MemoryService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/InstallRun.h"
#include "install/InstalledBundles.h"
#include "install/UninstallRun.h"
#include "platform/FileFaults.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/TrustChain.h"
#include "release/Version.h"
#include "service/ServiceClient.h"
#include "service/UpdateCheck.h"
#include "transaction/BundleOrigins.h"
#include "transaction/Recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <random>

namespace
{
enum class Action
{
    publishStable,
    publishBeta,
    rotateRetiring,
    rotateDropping,
    install,
    repair,
    uninstall,
    damageReceipt,
    failingInstall,
    failingUninstall,
    runAtCommit,
    publishMidInstall,
    twoChecks,
    damageRoot
};

/** One step of a sequence: an action on an edition, for a failing one the call that fails, and
    for one during which something else happens, what and to which edition. */
struct Step
{
    Action action;
    juce::String edition;
    nv::platform::FileCall failingCall = nv::platform::FileCall::write;
    int failingAt = 0;
    Action meanwhile = Action::install;
    juce::String meanwhileEdition;
};

juce::String nameOf (Action action)
{
    static const char* const names[] = { "publish stable",    "publish beta",   "rotate retiring",
                                         "rotate dropping",   "install",        "repair",
                                         "uninstall",         "damage receipt", "failing install",
                                         "failing uninstall", "run at commit",  "publish mid-install",
                                         "two checks",        "damage root" };
    return names[(int) action];
}

/** What the steps of the sequences came to. */
struct Tally
{
    int installed = 0, refused = 0, removed = 0, faultsMet = 0;
    int runsAtCommit = 0, checksOverlapped = 0, installsAcrossPublish = 0, releasesChanged = 0;
    int rootsDamaged = 0, installsOnDamagedRoot = 0;
    int repairedAtEnd = 0, refusedAtEnd = 0, removedAtEnd = 0;
};

juce::String describe (const Step& step)
{
    if (step.action == Action::runAtCommit)
        return "install " + step.edition + ", " + nameOf (step.meanwhile) + " " + step.meanwhileEdition
               + " at its commit";

    if (step.action == Action::publishMidInstall)
        return "install " + step.edition + ", " + step.meanwhileEdition + " published after its lookup";

    if (step.action == Action::twoChecks)
        return "check " + step.edition + ", check " + step.meanwhileEdition + " as it keeps a root";

    auto text = nameOf (step.action) + " " + step.edition;

    if (step.action == Action::failingInstall || step.action == Action::failingUninstall)
        text << " (file call " << (int) step.failingCall << " #" << step.failingAt << ")";

    return text;
}

std::vector<Step> sequenceOf (unsigned seed, int length)
{
    std::mt19937 random (seed);
    const nv::platform::FileCall calls[] = { nv::platform::FileCall::write, nv::platform::FileCall::replace,
                                             nv::platform::FileCall::move, nv::platform::FileCall::sync,
                                             nv::platform::FileCall::deleteFolder };
    // Publishing and installing come most often, so that sequences reach the states where they
    // meet.
    const Action weighted[] = { Action::publishStable,     Action::publishStable,    Action::publishBeta,
                                Action::rotateRetiring,    Action::rotateDropping,   Action::install,
                                Action::install,           Action::install,          Action::repair,
                                Action::uninstall,         Action::uninstall,        Action::damageReceipt,
                                Action::failingInstall,    Action::failingUninstall, Action::runAtCommit,
                                Action::publishMidInstall, Action::twoChecks,        Action::damageRoot };
    const Action meanwhile[] = { Action::install, Action::repair, Action::uninstall };
    std::vector<Step> steps;

    for (int i = 0; i < length; ++i)
        steps.push_back ({ weighted[random() % std::size (weighted)], random() % 2 == 0 ? "Free" : "Premium",
                           calls[random() % std::size (calls)], 1 + (int) (random() % 12),
                           meanwhile[random() % std::size (meanwhile)], random() % 2 == 0 ? "Free" : "Premium" });

    return steps;
}

/** A machine of its own with the vendor's service: releases are published with versions drawn
    from one counter, so that the editions overtake each other; each bundle file names the release
    it came from. */
class Machine
{
public:
    explicit Machine (Tally& tallyToKeep) : tally (tallyToKeep)
    {
        installation.stateFolder.createDirectory();
        installation.trustedRoot = rootDocument (1, {});
    }

    /** Runs the step; returns the invariant it broke, or empty text. */
    juce::String run (const Step& step)
    {
        switch (step.action)
        {
        case Action::publishStable:
        case Action::publishBeta:
            return publish (step.edition, step.action == Action::publishBeta);
        case Action::rotateRetiring:
        case Action::rotateDropping:
            return rotate (step.action == Action::rotateRetiring);
        case Action::install:
        case Action::repair:
            return install (step.edition, step.action == Action::repair, {});
        case Action::uninstall:
            return uninstall (step.edition, {});
        case Action::damageReceipt:
            damageReceipt (step.edition);
            return {};
        case Action::failingInstall:
            return install (step.edition, true, step);
        case Action::failingUninstall:
            return uninstall (step.edition, step);
        case Action::runAtCommit:
            return installWithRunAtCommit (step);
        case Action::publishMidInstall:
            return installAcrossPublish (step.edition, step.meanwhileEdition);
        case Action::twoChecks:
            return checkBesideAnother (step.edition, step.meanwhileEdition);
        case Action::damageRoot:
            return damageRootBeforeInstall (step.edition);
        }

        return {};
    }

    /** After the last step: every edition that has a receipt is repaired from the release the
        service offers now, then uninstalled, and nothing of ours is left. Returns what broke, or
        empty text. */
    juce::String repairAndRemoveEveryEdition()
    {
        if (auto broken = repairEveryEdition(); broken.isNotEmpty())
            return broken;

        return removeEveryEdition();
    }

    /** What breaks an invariant of the machine at rest, or empty text. */
    juce::String brokenInvariant() const
    {
        const auto vst3 = installation.pluginRoots.at ("VST3");

        if (installation.stateFolder.getChildFile ("transaction.json").exists())
            return "a journal is left after the step and a recovery";

        if (auto broken = heldRootWentBack(); broken.isNotEmpty())
            return broken;

        for (const auto& entry :
             juce::RangedDirectoryIterator (installation.stateFolder, false, "stage-*", juce::File::findDirectories))
            return "a staging folder is left: " + entry.getFile().getFileName();

        for (const auto& entry : juce::RangedDirectoryIterator (vst3, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto name = entry.getFile().getFileName();

            if (name.startsWith (".nv-"))
                return "a copy or backup is left where hosts scan: " + name;

            const auto origin = originOf (entry.getFile());

            if (! published.contains (origin))
                return name + " holds what no signed package held: " + origin;

            // Whatever its receipt says now, an installed Tessary needs a Rovenna at least as new
            // as its own release's, and is there only while its edition has a receipt.
            if (! name.startsWith ("Tessary "))
                continue;

            const auto edition = origin.upToFirstOccurrenceOf (" ", false, false);
            const auto version = origin.fromFirstOccurrenceOf (" ", false, false);

            if (! nv::hasReceipt (installation, edition))
                return name + " is installed without a receipt of " + edition;

            const auto shared = vst3.getChildFile (nv::sharedPluginDisplayName (version) + ".vst3");
            const auto sharedVersion = originOf (shared).fromFirstOccurrenceOf (" ", false, false);

            if (! shared.isDirectory() || nv::compareVersions (sharedVersion, version) < 0)
                return origin + " is installed with " + shared.getFileName() + " of '" + sharedVersion
                       + "', older than its release's";
        }

        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
        {
            const auto version = nv::readInstalledRelease (installation, edition);

            if (version.isEmpty())
                continue;

            const auto product = vst3.getChildFile (nv::productDisplayName (edition, version) + ".vst3");

            if (originOf (product) != edition + " " + version)
                return edition + "'s receipt names " + version + ", but its bundle holds '" + originOf (product) + "'";

            if (auto broken = upToDateButNotAsTheReceiptsSay (edition, version); broken.isNotEmpty())
                return broken;
        }

        return recordNotAsTheBundlesHold();
    }

private:
    /** Where an install of the release a counting receipt names would find nothing to do, each of
        the release's own bundles came with a release that a counting receipt names. */
    juce::String upToDateButNotAsTheReceiptsSay (const juce::String& edition, const juce::String& version) const
    {
        const nv::Release release { version, {}, edition, "windows-x64", {}, {}, 0 };

        if (nv::bundleNotAsReceiptsSay (installation, release).isNotEmpty())
            return {};

        for (const auto& name : { nv::productDisplayName (release), nv::sharedPluginDisplayName (release) })
        {
            const auto origin = originOf (installation.pluginRoots.at ("VST3").getChildFile (name + ".vst3"));
            const auto from = origin.upToFirstOccurrenceOf (" ", false, false);

            if (nv::readInstalledRelease (installation, from) != origin.fromFirstOccurrenceOf (" ", false, false))
                return edition + " " + version + " would be up to date, but " + name + " holds '" + origin
                       + "', which no counting receipt names";
        }

        return {};
    }

    /** Every origin the installer recorded is that of the bundle there. */
    juce::String recordNotAsTheBundlesHold() const
    {
        for (const auto& recorded : nv::readBundleOrigins (installation.stateFolder))
        {
            const auto bundle = installation.pluginRoots.at ("VST3").getChildFile (recorded.bundle);
            const auto says = recorded.edition + " " + recorded.version;

            if (originOf (bundle) != says)
                return "the record says " + recorded.bundle + " came from " + says + ", but it holds '"
                       + originOf (bundle) + "'";
        }

        return {};
    }

    /** What the machine holds against "the root held never goes back": while the newest root
        kept is damaged, nothing reads the keys, with the refusal that names that root's file;
        once it reads again, it is no older than the newest one accepted. */
    juce::String heldRootWentBack() const
    {
        int held = 0;

        try
        {
            held = nv::currentTrustRoot (installation).version;
        }
        catch (const nv::Failure& failure)
        {
            const auto why = juce::String::fromUTF8 (failure.what());
            return damagedRoot > 0 && why == unreadableRootRefusal (damagedRoot)
                       ? juce::String()
                       : "the root held cannot be read: " + why;
        }

        return held < heldRoot
                   ? "the root held went back from " + juce::String (heldRoot) + " to " + juce::String (held)
                   : juce::String();
    }

    juce::String unreadableRootRefusal (int version) const
    {
        return "Cannot read the release keys this installer trusts: "
               + nv::storedRootFile (installation.stateFolder, version).getFullPathName();
    }

    /** The release a bundle came from, as its marker file says. */
    static juce::String originOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/Resources/origin.txt").loadFileAsString().trim();
    }

    juce::String publish (const juce::String& edition, bool beta)
    {
        const auto version = "1." + juce::String (++counter) + ".0" + (beta ? "-beta.1" : "");
        nv::test::ScratchFolder bundles;
        nv::test::writeTestBundles (bundles.get(), edition, version);

        for (const auto& name : { nv::productDisplayName (edition, version), nv::sharedPluginDisplayName (version) })
            nv::test::writeText (bundles / (name + ".vst3/Contents/Resources/origin.txt"), edition + " " + version);

        nv::vendor::buildPackage (edition, version, "windows-x64", bundles.get(),
                                  packages.get().getChildFile (nv::packageFileName (edition, version, "windows-x64")));
        published.add (edition + " " + version);
        return restartService();
    }

    /** Whether the vendor has published a release of the edition. */
    bool offers (const juce::String& edition) const
    {
        for (const auto& release : published)
            if (release.upToFirstOccurrenceOf (" ", false, false) == edition)
                return true;

        return false;
    }

    /** The vendor's key of that number: a seed of its own. */
    static juce::MemoryBlock seedOf (int key)
    {
        juce::MemoryBlock seed (32);
        seed.fillWith ((uint8_t) (100 + key));
        return seed;
    }

    /** Root of the version, its release key the current one and the retired keys given, signed by
        two of the three root keys, which never change. */
    juce::String rootDocument (int version, const juce::StringArray& retired) const
    {
        juce::StringArray rootKeys;

        for (int key = 0; key < 3; ++key)
            rootKeys.add (nv::vendor::publicKeyHex (seedOf (-1 - key)));

        const nv::TrustRoot root { version,
                                   nv::test::nowSeconds() + 86400,
                                   2,
                                   rootKeys,
                                   { nv::vendor::publicKeyHex (seedOf (releaseKey)) },
                                   retired,
                                   {} };
        return nv::vendor::addRootSignature (nv::vendor::addRootSignature (nv::vendor::unsignedRootDocument (root),
                                                                           seedOf (-1)),
                                             seedOf (-2));
    }

    /** The vendor signs with a new key from now on; the next root retires the old one, whose
        receipts still count, or drops it, as after a leak. */
    juce::String rotate (bool retiring)
    {
        if (retiring)
            retiredKeys.add (nv::vendor::publicKeyHex (seedOf (releaseKey)));
        else
            retiredKeys.clear();

        ++releaseKey;
        ++rootVersion;
        nv::test::writeText (roots.get().getChildFile (juce::String (rootVersion) + ".json"),
                             rootDocument (rootVersion, retiredKeys));
        return restartService();
    }

    /** The service answers with what is published and the current key from now on, in memory
        at the origin it answered before: a publish or a new key never moves the vendor's
        service, and a run that asks it again meanwhile meets the new one. */
    juce::String restartService()
    {
        if (published.isEmpty())
            return {};

        service =
            std::make_unique<nv::vendor::ReleaseService> (seedOf (releaseKey),
                                                          nv::vendor::findPublishedPackages (packages.get()), false);
        service->serveRootsFrom (roots.get());
        installation.service = memory.endpoint();
        return {};
    }

    /** The edition's newest release, looked up as an update check does, with the root the check
        reached held from now on; nothing while the vendor has published none of the edition. A
        lookup that fails then throws. */
    std::optional<nv::Release> lookUp (const juce::String& edition)
    {
        if (! offers (edition))
            return std::nullopt;

        auto release = nv::fetchLatestRelease (installation, edition, betasToo);
        heldRoot = std::max (heldRoot, nv::currentTrustRoot (installation).version);
        damagedRoot = 0;
        return release;
    }

    /** What the install of the release broke, by its outcome and the edition's receipt before
        it, or empty text: it installs the release, or is refused as the edition rules say or
        with one of the messages given, and the edition never goes down. */
    juce::String judgeInstall (const nv::Release& release, const juce::String& before, const juce::String& outcome,
                               const juce::StringArray& alsoExpected = {})
    {
        ++(outcome == "no failure" ? tally.installed : tally.refused);
        juce::StringArray expected { "no failure", "A newer edition is already installed. Downgrades are blocked.",
                                     "The other edition uses a newer shared Rovenna. Downgrade blocked.",
                                     nv::unrepairedOtherEditionMessage (nv::otherEdition (release.edition)) };
        expected.addArray (alsoExpected);

        if (! expected.contains (outcome))
            return "installing " + release.edition + " " + release.version + " failed: " + outcome;

        const auto after = nv::readInstalledRelease (installation, release.edition);

        if (outcome == "no failure" && after != release.version)
            return "the install of " + release.version + " left a receipt of '" + after + "'";

        if (before.isNotEmpty() && after.isNotEmpty() && nv::compareVersions (after, before) < 0)
            return release.edition + " went down from " + before + " to " + after;

        return {};
    }

    /** Runs the install of the release, with the step's call failing when given; returns its
        outcome. */
    juce::String installOutcome (const nv::Release& release, const std::optional<Step>& failing = std::nullopt,
                                 const std::function<void()>& beforeCommit = {})
    {
        return underFault (failing,
                           [&]
                           {
                               nv::Cancellation cancellation;
                               nv::runInstall (
                                   installation, release, [] (const nv::Progress&) {}, cancellation, beforeCommit);
                           });
    }

    juce::String install (const juce::String& edition, bool repair, const std::optional<Step>& failing)
    {
        const auto release = lookUp (edition);

        if (! release.has_value())
            return {};

        const auto before = nv::readInstalledRelease (installation, edition);

        // As the command line decides: the same release again only when a bundle is not as the
        // receipts say.
        if (before == release->version && ! repair && nv::bundleNotAsReceiptsSay (installation, *release).isEmpty())
            return {};

        const auto outcome = installOutcome (*release, failing);

        if (failing.has_value())
            return recoverAfterFault();

        return judgeInstall (*release, before, outcome);
    }

    /** An install during which, once it has staged and before its commit takes the installer
        lock, a whole other install, repair or uninstall runs to its end; the commit decides again
        on what that one left. */
    juce::String installWithRunAtCommit (const Step& step)
    {
        const auto release = lookUp (step.edition);

        if (! release.has_value())
            return {};

        auto before = nv::readInstalledRelease (installation, step.edition);
        juce::String brokenMeanwhile;
        const auto outcome = installOutcome (*release, std::nullopt,
                                             [&]
                                             {
                                                 ++tally.runsAtCommit;
                                                 brokenMeanwhile = runMeanwhile (step);
                                                 before = nv::readInstalledRelease (installation, step.edition);
                                             });

        if (brokenMeanwhile.isNotEmpty())
            return "while an install of " + step.edition + " waited to commit, " + brokenMeanwhile;

        return judgeInstall (*release, before, outcome);
    }

    /** The step's other operation, as a step of its own would run it. */
    juce::String runMeanwhile (const Step& step)
    {
        if (step.meanwhile == Action::uninstall)
            return uninstall (step.meanwhileEdition, {});

        return install (step.meanwhileEdition, step.meanwhile == Action::repair, {});
    }

    /** The vendor publishes a release of the published edition between the install's lookup and
        its download: the install puts in the release looked up, or, when that is no longer its
        edition's newest, may end as a download of a release no longer offered ends. */
    juce::String installAcrossPublish (const juce::String& edition, const juce::String& publishedEdition)
    {
        const auto release = lookUp (edition);

        if (auto broken = publish (publishedEdition, false); broken.isNotEmpty() || ! release.has_value())
            return broken;

        ++tally.installsAcrossPublish;
        const auto before = nv::readInstalledRelease (installation, edition);
        const auto outcome = installOutcome (*release);
        tally.releasesChanged += outcome == nv::releaseChanged ? 1 : 0;
        return judgeInstall (*release, before, outcome,
                             publishedEdition == edition ? juce::StringArray { nv::releaseChanged }
                                                         : juce::StringArray());
    }

    /** An update check of the edition during which, as it keeps a new root, a whole check of the
        other edition runs: both end as a check alone would, and the machine holds the service's
        newest root. */
    juce::String checkBesideAnother (const juce::String& edition, const juce::String& otherEdition)
    {
        if (service == nullptr)
            return {};

        bool met = false;
        juce::String first, second;
        {
            const nv::platform::ScopedFileFaults hook (
                [&] (nv::platform::FileCall call) -> std::optional<nv::platform::InjectedFault>
                {
                    // A check replaces no file but the roots it keeps.
                    if (call == nv::platform::FileCall::replace && ! met)
                    {
                        met = true;
                        second = checkOutcome (otherEdition);
                    }

                    return std::nullopt;
                });
            first = checkOutcome (edition);
        }

        tally.checksOverlapped += met ? 1 : 0;

        if (auto broken = judgeCheck (edition, first); broken.isNotEmpty())
            return broken;

        if (auto broken = met ? judgeCheck (otherEdition, second) : juce::String(); broken.isNotEmpty())
            return "the check at the other's keeping of a root: " + broken;

        heldRoot = std::max (heldRoot, nv::currentTrustRoot (installation).version);
        damagedRoot = 0;
        return heldRoot == rootVersion ? juce::String()
                                       : "after two checks at once the root held is " + juce::String (heldRoot)
                                             + ", not the service's newest, " + juce::String (rootVersion);
    }

    juce::String checkOutcome (const juce::String& edition)
    {
        return nv::test::failureOf ([&] { nv::fetchLatestRelease (installation, edition, betasToo); });
    }

    /** What an update check of the edition broke by its outcome: it finds the edition's newest
        release, or none while the vendor has published none. */
    juce::String judgeCheck (const juce::String& edition, const juce::String& outcome) const
    {
        const juce::String expected =
            offers (edition) ? "no failure" : "Download service returned 404. Try again later.";
        return outcome == expected ? juce::String() : "a check of " + edition + " failed: " + outcome;
    }

    /** One byte of the newest root kept changes after a lookup of the edition: nothing reads the
        release keys then, and an install of the release looked up fails closed, until a check
        for updates fetches that root again. */
    juce::String damageRootBeforeInstall (const juce::String& edition)
    {
        const auto release = lookUp (edition);

        // The built-in root is no file of the state folder.
        if (heldRoot == 1)
            return {};

        // A root already damaged stays so: a second change of the same digit could undo the first.
        if (nv::test::failureOf ([&] { nv::currentTrustRoot (installation); }) == "no failure")
        {
            changeSignatureDigit (nv::storedRootFile (installation.stateFolder, heldRoot));
            damagedRoot = heldRoot;
            ++tally.rootsDamaged;
        }

        const auto refusal = unreadableRootRefusal (damagedRoot);

        if (const auto outcome = nv::test::failureOf ([&] { nv::currentTrustRoot (installation); }); outcome != refusal)
            return "with root " + juce::String (damagedRoot) + " damaged, reading the keys gave: " + outcome;

        if (! release.has_value())
            return {};

        ++tally.installsOnDamagedRoot;
        const auto outcome = installOutcome (*release);
        return outcome == refusal
                   ? juce::String()
                   : "an install with root " + juce::String (damagedRoot) + " damaged ended with: " + outcome;
    }

    /** Repairs each edition that has a receipt, as repairAtEnd says; one of two whose receipts do
        not count waits for the other's repair, so each is tried twice. */
    juce::String repairEveryEdition()
    {
        juce::StringArray waiting;

        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
            if (nv::hasReceipt (installation, edition))
                waiting.add (edition);

        juce::String refusal;

        for (int round = 0; round < 2; ++round)
            for (const auto& edition : juce::StringArray (waiting))
            {
                refusal = repairAtEnd (edition);

                if (refusal.isEmpty())
                    waiting.removeString (edition);
                else if (refusal != nv::unrepairedOtherEditionMessage (nv::otherEdition (edition)))
                    return "an installed " + edition + " could not be repaired: " + refusal;
            }

        return waiting.isEmpty() ? juce::String() : "an installed " + waiting[0] + " could not be repaired: " + refusal;
    }

    /** Installs the edition's newest release over what is installed. Empty text when it is
        repaired, or refused because the other edition's counting receipt is newer than that
        release, as refuseDowngrade says; otherwise the refusal. */
    juce::String repairAtEnd (const juce::String& edition)
    {
        const auto release = lookUp (edition);

        if (! release.has_value())
            return "no release of " + edition + " is offered";

        const auto outcome = installOutcome (*release);
        const auto other = nv::readInstalledRelease (installation, nv::otherEdition (edition));

        if (outcome == "no failure")
            ++tally.repairedAtEnd;
        else if (outcome == "The other edition uses a newer shared Rovenna. Downgrade blocked." && other.isNotEmpty()
                 && nv::compareVersions (release->version, other) < 0)
            ++tally.refusedAtEnd;
        else
            return outcome;

        return {};
    }

    /** Uninstalls each edition that has a receipt; nothing of ours is left then. */
    juce::String removeEveryEdition()
    {
        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
        {
            if (! nv::hasReceipt (installation, edition))
                continue;

            if (auto broken = uninstall (edition, {}); broken.isNotEmpty())
                return broken;

            ++tally.removedAtEnd;
        }

        for (const auto& entry : juce::RangedDirectoryIterator (installation.pluginRoots.at ("VST3"), false, "*",
                                                                juce::File::findFilesAndDirectories))
            return "after every edition was uninstalled, the plug-in folder holds " + entry.getFile().getFileName();

        for (const auto& entry :
             juce::RangedDirectoryIterator (installation.stateFolder, false, "*-release.json", juce::File::findFiles))
            return "after every edition was uninstalled, a receipt is left: " + entry.getFile().getFileName();

        return {};
    }

    juce::String uninstall (const juce::String& edition, const std::optional<Step>& failing)
    {
        const auto hadReceipt = nv::hasReceipt (installation, edition);
        const auto outcome = underFault (failing,
                                         [&]
                                         {
                                             nv::Cancellation cancellation;
                                             nv::runUninstall (
                                                 installation, edition, [] (const nv::Progress&) {}, cancellation);
                                         });

        if (failing.has_value())
            return recoverAfterFault();

        tally.removed += outcome == "no failure" ? 1 : 0;

        if (hadReceipt && outcome != "no failure")
            return "an installed " + edition + " could not be removed: " + outcome;

        if (nv::hasReceipt (installation, edition))
            return "a receipt of " + edition + " is left after its removal";

        return {};
    }

    /** Runs the action with the step's call failing, when given. */
    juce::String underFault (const std::optional<Step>& failing, const std::function<void()>& action)
    {
        if (! failing.has_value())
            return nv::test::failureOf (action);

        int seen = 0;
        const nv::platform::ScopedFileFaults faults (
            [&, call = failing->failingCall,
             at = failing->failingAt] (nv::platform::FileCall made) -> std::optional<nv::platform::InjectedFault>
            {
                if (made == call && ++seen == at)
                {
                    ++tally.faultsMet;
                    return nv::platform::InjectedFault { EIO };
                }

                return std::nullopt;
            });
        return nv::test::failureOf (action);
    }

    /** A failed transaction is rolled back by itself or by the next recovery: after it, the
        machine must be at rest. */
    juce::String recoverAfterFault()
    {
        const auto outcome = nv::test::failureOf ([&] { nv::lockAndRecover (installation); });
        return outcome == "no failure" ? juce::String() : "recovery after a failed call failed: " + outcome;
    }

    void damageReceipt (const juce::String& edition)
    {
        const auto receipt = nv::receiptFile (installation.stateFolder, edition);

        if (receipt.existsAsFile())
            changeSignatureDigit (receipt);
    }

    /** Changes one digit of the first signature in the file. */
    static void changeSignatureDigit (const juce::File& file)
    {
        auto text = file.loadFileAsString();
        const auto digit = text.indexOf ("\"signature\"") + 15;
        nv::test::writeText (file, text.replaceSection (digit, 1, text[digit] == '0' ? "1" : "0"));
    }

    nv::test::ScratchFolder scratch, packages, roots;
    nv::Installation installation = nv::test::installationOf (scratch / "state", scratch / "VST3");
    std::unique_ptr<nv::vendor::ReleaseService> service;
    nv::test::MemoryService memory { [this] (httplib::Request& request, httplib::Response& response)
                                     { service->answer (request, response); } };
    juce::StringArray published, retiredKeys;
    /** heldRoot is the newest root the machine accepted; damagedRoot the version of the newest
        root kept while its damage stands, else 0. */
    int counter = 0, releaseKey = 0, rootVersion = 1, heldRoot = 1, damagedRoot = 0;
    /** The machine asks for betas too, so that every release the vendor publishes reaches it. */
    const nv::ReleaseChoice betasToo { nv::ReleaseChannel::beta, false };
    Tally& tally;
};

/** What the check broke, or empty text; a failure it throws, which no step expects, broke it. */
juce::String brokenBy (const std::function<juce::String()>& check)
{
    try
    {
        return check();
    }
    catch (const nv::Failure& failure)
    {
        return "unexpected failure: " + juce::String::fromUTF8 (failure.what());
    }
}

/** Runs the steps on a fresh machine, then repairs and uninstalls every edition; returns the
    index of the step after which an invariant broke (the last one's when it broke at the end)
    and what broke, or -1. */
std::pair<int, juce::String> replay (const std::vector<Step>& steps, Tally& tally)
{
    Machine machine (tally);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto broken = brokenBy ([&] { return machine.run (steps[i]); });

        if (broken.isEmpty())
            broken = brokenBy ([&] { return machine.brokenInvariant(); });

        if (broken.isNotEmpty())
            return { (int) i, broken };
    }

    if (const auto broken = brokenBy ([&] { return machine.repairAndRemoveEveryEdition(); }); broken.isNotEmpty())
        return { (int) steps.size() - 1, "after the last step, " + broken };

    return { -1, {} };
}

/** The steps up to the failing one, less every step without which it still fails. */
std::vector<Step> shrunk (std::vector<Step> steps, int failingAt)
{
    steps.resize ((size_t) failingAt + 1);

    for (size_t i = 0; i < steps.size();)
    {
        auto fewer = steps;
        fewer.erase (fewer.begin() + (long) i);

        Tally ignored;

        if (replay (fewer, ignored).first >= 0)
            steps = std::move (fewer);
        else
            ++i;
    }

    return steps;
}

int settingOr (const char* name, int otherwise)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return value.isNotEmpty() ? value.getIntValue() : otherwise;
}

TEST (InstallerStateMachine, RandomSequencesKeepEveryInvariant)
{
    constexpr int stepsPerSequence = 16;
    const auto sequences = settingOr ("NV_STATE_MACHINE_SEQUENCES", 150);
    const auto firstSeed = (unsigned) settingOr ("NV_STATE_MACHINE_FIRST_SEED", 1);
    std::map<Action, int> counts;
    Tally tally;

    for (unsigned seed = firstSeed; seed < firstSeed + (unsigned) sequences; ++seed)
    {
        const auto steps = sequenceOf (seed, stepsPerSequence);

        for (const auto& step : steps)
            ++counts[step.action];

        const auto [failingAt, broken] = replay (steps, tally);

        if (failingAt < 0)
            continue;

        const auto shortest = shrunk (steps, failingAt);
        Tally ignored;
        juce::String report;
        report << "seed " << (int) seed << ": " << broken
               << "\nshortest sequence found, which breaks: " << replay (shortest, ignored).second << "\n";

        for (const auto& step : shortest)
            report << "  " << describe (step) << "\n";

        ADD_FAILURE() << report;
        return;
    }

    std::cout << sequences << " sequences of " << stepsPerSequence << " steps from seed " << firstSeed << ":";

    for (const auto& [action, count] : counts)
        std::cout << " " << nameOf (action) << " " << count << ";";

    std::cout << " installs done " << tally.installed << ", refused " << tally.refused << "; removals done "
              << tally.removed << "; failed calls met " << tally.faultsMet << "; runs at a commit "
              << tally.runsAtCommit << "; checks overlapped " << tally.checksOverlapped
              << "; installs across a publish " << tally.installsAcrossPublish << ", release changed "
              << tally.releasesChanged << "; roots damaged " << tally.rootsDamaged << ", installs refused on them "
              << tally.installsOnDamagedRoot << "; at the ends repaired " << tally.repairedAtEnd << ", refused "
              << tally.refusedAtEnd << ", removed " << tally.removedAtEnd << std::endl;
}
} // namespace
