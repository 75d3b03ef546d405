// The installer as a state machine: random sequences of what a vendor and the people at a machine
// do (publish stable releases and betas of either edition, withdraw one, rotate the release key to
// a new one, retiring or dropping the old one, install, update, repair, uninstall, go back one
// release, with an audio application running or not, remove or damage the copies kept for going
// back, damage a receipt or the newest root kept, fail a file-system call in the middle of a
// transaction, publish between an install's lookup and its download, run a whole other install or
// uninstall while an install waits to commit, run two update checks at once), run against the real
// core on a machine of the test's own, with the invariants checked after every step, and after the
// last one every installed edition repaired and uninstalled. A model of the kept copies says
// which release going back installs, or why it is refused. Each sequence comes from a seed and replays exactly; a failure
// prints the seed and the shortest sequence found that still breaks an invariant.
// NV_STATE_MACHINE_SEQUENCES and NV_STATE_MACHINE_FIRST_SEED set how many sequences run and from
// which seed (tools/run-state-machine.sh runs a long campaign).

#include "PackageBuilder.h"
#include "PackageFolder.h"
#include "ReleaseService.h"
#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "base/Catalogue.h"
#include "fixtures/FailureOf.h"
#include "fixtures/MemoryService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/GoBackRun.h"
#include "install/InstallRun.h"
#include "install/InstalledBundles.h"
#include "install/KeptRelease.h"
#include "install/UninstallRun.h"
#include "package/Digest.h"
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

#include <algorithm>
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
    damageRoot,
    goBack,
    goBackInSession,
    removeKept,
    damageKeptPackage,
    damageKeptReceipt,
    withdraw,
    update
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
    static const char* const names[] = { "publish stable",
                                         "publish beta",
                                         "rotate retiring",
                                         "rotate dropping",
                                         "install",
                                         "repair",
                                         "uninstall",
                                         "damage receipt",
                                         "failing install",
                                         "failing uninstall",
                                         "run at commit",
                                         "publish mid-install",
                                         "two checks",
                                         "damage root",
                                         "go back",
                                         "go back in a session",
                                         "remove kept copies",
                                         "damage kept package",
                                         "damage kept receipt",
                                         "withdraw",
                                         "update" };
    return names[(int) action];
}

/** What the steps of the sequences came to. */
struct Tally
{
    int installed = 0, refused = 0, removed = 0, faultsMet = 0;
    int runsAtCommit = 0, checksOverlapped = 0, installsAcrossPublish = 0, releasesChanged = 0;
    int rootsDamaged = 0, installsOnDamagedRoot = 0;
    int repairedAtEnd = 0, refusedAtEnd = 0, removedAtEnd = 0;
    int wentBack = 0, backWithoutCopy = 0, backInSession = 0, backToWithdrawn = 0, backUnconfirmed = 0;
    int backBelowRovenna = 0, backFromDamaged = 0, copiesRemoved = 0, copiesDamaged = 0, releasesWithdrawn = 0;
    int copiesOutlivingUninstall = 0, installsKeepingNothing = 0;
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
    // meet; going back, which does nothing until an update kept a copy, comes as often as they,
    // and so do updates.
    const Action weighted[] = { Action::publishStable,
                                Action::publishStable,
                                Action::publishBeta,
                                Action::rotateRetiring,
                                Action::rotateDropping,
                                Action::install,
                                Action::install,
                                Action::install,
                                Action::repair,
                                Action::uninstall,
                                Action::uninstall,
                                Action::damageReceipt,
                                Action::failingInstall,
                                Action::failingUninstall,
                                Action::runAtCommit,
                                Action::publishMidInstall,
                                Action::twoChecks,
                                Action::damageRoot,
                                Action::goBack,
                                Action::goBack,
                                Action::goBack,
                                Action::goBack,
                                Action::goBackInSession,
                                Action::removeKept,
                                Action::damageKeptPackage,
                                Action::damageKeptReceipt,
                                Action::withdraw,
                                Action::update,
                                Action::update,
                                Action::update };
    const Action meanwhile[] = { Action::install, Action::repair, Action::uninstall };
    std::vector<Step> steps;

    for (int i = 0; i < length; ++i)
        steps.push_back ({ weighted[random() % std::size (weighted)], random() % 2 == 0 ? "Free" : "Premium",
                           calls[random() % std::size (calls)], 1 + (int) (random() % 12),
                           meanwhile[random() % std::size (meanwhile)], random() % 2 == 0 ? "Free" : "Premium" });

    return steps;
}

/** A copy of a package that the model expects the installer to keep: its release's version, the
    number of the key that signed the receipt beside it, and whether a byte of either changed. */
struct ModelCopy
{
    juce::String version;
    int key = 0;
    bool packageDamaged = false, receiptDamaged = false;
};

/** The copies the model expects of one edition: the installed release's and the one going back
    installs. */
struct ModelCopies
{
    std::optional<ModelCopy> installed, previous;
};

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
        case Action::goBack:
        case Action::goBackInSession:
            return goBack (step.edition, step.action == Action::goBackInSession);
        case Action::removeKept:
            return removeKept (step.edition);
        case Action::damageKeptPackage:
        case Action::damageKeptReceipt:
            return damageKeptCopy (step.edition, step.action == Action::damageKeptReceipt);
        case Action::withdraw:
            return withdraw (step.edition);
        case Action::update:
            return update (step.edition);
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

        if (auto broken = recordNotAsTheBundlesHold(); broken.isNotEmpty())
            return broken;

        return keptNotAsTheModelSays();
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

    /** What the kept copies break: the kept folder holds each edition's installed and going-back
        copies alone, none of an edition without a receipt, each the copy the model expects, and
        keptPreviousRelease names the going-back copy that counts, with the bytes the edition's
        copies take. */
    juce::String keptNotAsTheModelSays() const
    {
        const auto keptFolder = installation.stateFolder.getChildFile ("kept");

        for (const auto& entry :
             juce::RangedDirectoryIterator (keptFolder, false, "*", juce::File::findFilesAndDirectories))
            if (const auto name = entry.getFile().getFileName(); name != "free" && name != "premium")
                return "the kept folder holds " + name;

        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
        {
            if (auto broken = keptFolderNotOfCopies (edition); broken.isNotEmpty())
                return broken;

            const auto copies = modelCopiesOf (edition);

            for (const auto& [name, copy] : { std::pair (juce::String ("installed"), copies.installed),
                                              std::pair (juce::String ("previous"), copies.previous) })
                if (const auto onDisk = keptVersionOnDisk (edition, name); onDisk != versionOf (copy))
                    return "the kept " + name + " copy of " + edition + " is of '" + onDisk + "', the model expects '"
                           + versionOf (copy) + "'";

            if (auto broken = keptPreviousNotAsTheModelSays (edition); broken.isNotEmpty())
                return broken;
        }

        return {};
    }

    /** The edition's kept folder holds only the files of its two copies, and nothing while the
        edition has no receipt. */
    juce::String keptFolderNotOfCopies (const juce::String& edition) const
    {
        const auto folder = nv::keptFolderOf (installation, edition);

        if (folder.exists() && ! nv::hasReceipt (installation, edition) && ! outlived.contains (edition))
            return "kept copies of " + edition + " are left without its receipt";

        const juce::StringArray names { "installed.zip", "installed-release.json", "previous.zip",
                                        "previous-release.json" };

        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            if (! names.contains (entry.getFile().getFileName()))
                return "the kept copies of " + edition + " hold " + entry.getFile().getFileName();

        return {};
    }

    /** keptPreviousRelease offers the model's going-back copy where it counts, nothing otherwise,
        with the bytes all of the edition's kept files take. */
    juce::String keptPreviousNotAsTheModelSays (const juce::String& edition) const
    {
        const auto offered = nv::keptPreviousRelease (installation, edition);
        const auto previous = stepBackOf (edition);
        const auto expected = counts (previous) ? previous->version : juce::String();
        const auto version = offered.has_value() ? offered->release.version : juce::String();

        if (version != expected)
            return "going back of " + edition + " is offered to '" + version + "', the model expects '" + expected
                   + "'";

        juce::int64 bytes = 0;

        for (const auto& file : nv::keptFolderOf (installation, edition).findChildFiles (juce::File::findFiles, true))
            bytes += file.getSize();

        if (offered.has_value() && offered->bytes != bytes)
            return "the kept copies of " + edition + " are said to take " + juce::String (offered->bytes)
                   + " bytes, but take " + juce::String (bytes);

        return {};
    }

    /** The version the receipt of the edition's kept copy of that name (installed or previous)
        names, read without verifying it; empty while its package or receipt is missing. */
    juce::String keptVersionOnDisk (const juce::String& edition, const juce::String& name) const
    {
        const auto folder = nv::keptFolderOf (installation, edition);
        const auto receipt = folder.getChildFile (name + "-release.json");

        if (! receipt.existsAsFile() || ! folder.getChildFile (name + ".zip").existsAsFile())
            return {};

        const auto envelope = juce::JSON::parse (receipt.loadFileAsString());
        return juce::JSON::parse (envelope["payload"].toString())["version"].toString();
    }

    static juce::String versionOf (const std::optional<ModelCopy>& copy)
    {
        return copy.has_value() ? copy->version : juce::String();
    }

    ModelCopies modelCopiesOf (const juce::String& edition) const
    {
        const auto found = kept.find (edition);
        return found != kept.end() ? found->second : ModelCopies();
    }

    /** The name of the kept copy one step back from the edition's receipt: "previous", or
        "installed" where that copy counts and is of another release than the receipt names, as
        an install that stopped after its commit, before it kept its copies, leaves them. */
    juce::String stepBackName (const juce::String& edition) const
    {
        const auto installed = modelCopiesOf (edition).installed;
        const auto receiptVersion = nv::readInstalledRelease (installation, edition);
        return receiptVersion.isNotEmpty() && counts (installed) && installed->version != receiptVersion ? "installed"
                                                                                                         : "previous";
    }

    std::optional<ModelCopy> stepBackOf (const juce::String& edition) const
    {
        const auto copies = modelCopiesOf (edition);
        return stepBackName (edition) == "installed" ? copies.installed : copies.previous;
    }

    /** Whether the installer reads the copy as one to go back to: its receipt unchanged and signed
        by a key of the root held, while that root reads. */
    bool counts (const std::optional<ModelCopy>& copy) const
    {
        if (! copy.has_value() || copy->receiptDamaged || damagedRoot > 0)
            return false;

        const auto& keys = keysOfRoot.at (heldRoot);
        return std::find (keys.begin(), keys.end(), copy->key) != keys.end();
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

    /** Whether the vendor offers a release of the edition: one published and not withdrawn. */
    bool offers (const juce::String& edition) const { return newestOffered (edition, true).isNotEmpty(); }

    /** The version of the edition's newest release that the vendor offers, of betas too or of
        stable releases alone; empty when it offers none. */
    juce::String newestOffered (const juce::String& edition, bool betas) const
    {
        juce::String newest;

        for (const auto& release : published)
            if (release.upToFirstOccurrenceOf (" ", false, false) == edition && ! withdrawn.contains (release)
                && (betas || ! release.contains ("-")))
                newest = release.fromFirstOccurrenceOf (" ", false, false);

        return newest;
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

        auto keys = retiring ? keysOfRoot.at (rootVersion) : std::vector<int>();
        ++releaseKey;
        ++rootVersion;
        keys.push_back (releaseKey);
        keysOfRoot[rootVersion] = keys;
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

        // A release the vendor withdrew may be left for an older one.
        if (before.isNotEmpty() && after.isNotEmpty() && nv::compareVersions (after, before) < 0
            && ! withdrawn.contains (release.edition + " " + before))
            return release.edition + " went down from " + before + " to " + after;

        return {};
    }

    /** How an install ended, and whether it fetched only the files that changed, as its progress
        says. */
    struct InstallEnd
    {
        juce::String outcome;
        bool changedFilesOnly = false;
    };

    /** Runs the install of the release, with the step's call failing when given. */
    InstallEnd installRun (const nv::Release& release, const std::optional<Step>& failing = std::nullopt,
                           const std::function<void()>& beforeCommit = {})
    {
        InstallEnd end;
        end.outcome = underFault (failing,
                                  [&]
                                  {
                                      nv::Cancellation cancellation;
                                      nv::runInstall (
                                          installation, release,
                                          [&] (const nv::Progress& report)
                                          {
                                              if (report.line.endsWith ("only the files that changed."))
                                                  end.changedFilesOnly = true;
                                          },
                                          cancellation, beforeCommit);
                                  });
        return end;
    }

    juce::String installOutcome (const nv::Release& release) { return installRun (release).outcome; }

    /** The model's copies after an install put the release of the version in place of before (the
        version the edition's counting receipt named, or empty): a copy of before becomes the
        going-back copy unless this is a repair of the same version, and the release's own is kept
        when its whole package was fetched. */
    void keepAsInstalled (const juce::String& edition, const juce::String& version, const juce::String& before,
                          bool whole)
    {
        outlived.removeString (edition);
        auto& copies = kept[edition];

        if (before != version)
        {
            const auto stepBack = counts (copies.installed) && copies.installed->version == before;
            copies.previous = stepBack ? copies.installed : std::nullopt;
            copies.installed.reset();
        }

        if (whole)
            copies.installed = ModelCopy { version, releaseKey };
    }

    /** The model's copies after an install that met a failed call: as after the install where it
        ended without a failure, less any copy that is not there, since keeping is no part of the
        transaction and a copy that cannot be kept is only not offered. An install that the failed
        call stopped kept nothing, even where it stopped after its commit and the recovery
        finished it: the copies stand as before it, the copy of the release it replaced the one
        step back. */
    void keepAfterFault (const nv::Release& release, const juce::String& before, const InstallEnd& end)
    {
        if (nv::readInstalledRelease (installation, release.edition) != release.version)
            return;

        if (end.outcome != "no failure")
        {
            tally.installsKeepingNothing += before != release.version ? 1 : 0;
            return;
        }

        keepAsInstalled (release.edition, release.version, before, ! end.changedFilesOnly);
        auto& copies = kept[release.edition];

        if (keptVersionOnDisk (release.edition, "installed").isEmpty())
            copies.installed.reset();

        if (keptVersionOnDisk (release.edition, "previous").isEmpty())
            copies.previous.reset();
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

        const auto end = installRun (*release, failing);

        if (failing.has_value())
        {
            const auto broken = recoverAfterFault();
            keepAfterFault (*release, before, end);
            return broken;
        }

        if (end.outcome == "no failure")
            keepAsInstalled (edition, release->version, before, ! end.changedFilesOnly);

        return judgeInstall (*release, before, end.outcome);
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
        const auto end = installRun (*release, std::nullopt,
                                     [&]
                                     {
                                         ++tally.runsAtCommit;
                                         brokenMeanwhile = runMeanwhile (step);
                                         before = nv::readInstalledRelease (installation, step.edition);
                                     });

        if (brokenMeanwhile.isNotEmpty())
            return "while an install of " + step.edition + " waited to commit, " + brokenMeanwhile;

        if (end.outcome == "no failure")
            keepAsInstalled (step.edition, release->version, before, ! end.changedFilesOnly);

        return judgeInstall (*release, before, end.outcome);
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
        const auto end = installRun (*release);
        const auto& outcome = end.outcome;
        tally.releasesChanged += outcome == nv::releaseChanged ? 1 : 0;

        if (outcome == "no failure")
            keepAsInstalled (edition, release->version, before, ! end.changedFilesOnly);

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

    /** The vendor publishes a stable release of the edition, and the machine installs it. */
    juce::String update (const juce::String& edition)
    {
        if (auto broken = publish (edition, false); broken.isNotEmpty())
            return broken;

        return install (edition, false, {});
    }

    /** Goes back one release of the edition, with an audio application running when inSession:
        it ends as the model says, a refusal writes nothing, and afterwards the receipt and the
        bundle are of the release gone back to, whose copy is then the installed one's. */
    juce::String goBack (const juce::String& edition, bool inSession)
    {
        const auto expected = expectedGoBack (edition, inSession);
        const auto stepBack = stepBackName (edition);
        const auto before = writtenState();
        const auto processes = installation.runningProcesses;

        if (inSession)
            installation.runningProcesses = [] { return std::vector<juce::String> { "reaper" }; };

        const auto outcome = nv::test::failureOf (
            [&]
            {
                nv::Cancellation cancellation;
                nv::runGoBack (
                    installation, edition, [] (const nv::Progress&) {}, cancellation);
            });
        installation.runningProcesses = processes;
        tallyGoBack (outcome);
        noteRootOfGoBack();

        if (! expected.contains (outcome))
            return "going back of " + edition + " ended with: " + outcome + "; the model expects: " + expected[0];

        if (outcome != "no failure")
            return writtenState() == before
                       ? juce::String()
                       : "a refused going back of " + edition + " changed the plug-ins or receipts";

        auto& copies = kept[edition];

        if (stepBack == "previous")
            copies.installed = copies.previous;

        copies.previous.reset();
        const auto version = copies.installed->version;
        const auto product =
            installation.pluginRoots.at ("VST3").getChildFile (nv::productDisplayName (edition, version) + ".vst3");

        if (nv::readInstalledRelease (installation, edition) != version
            || originOf (product) != edition + " " + version)
            return "after going back to " + edition + " " + version + ", the receipt names '"
                   + nv::readInstalledRelease (installation, edition) + "' and the bundle holds '" + originOf (product)
                   + "'";

        return {};
    }

    /** What going back of the edition ends with, as the model sees the machine: "no failure", or
        the refusals it may end with, the first one most expected. */
    juce::StringArray expectedGoBack (const juce::String& edition, bool inSession) const
    {
        const auto previous = stepBackOf (edition);

        if (! counts (previous))
            return { "No earlier release of " + nv::productName (edition) + " is kept to go back to." };

        if (inSession)
            return { "Save your session and quit these audio apps first: REAPER" };

        const auto other = nv::otherEdition (edition);
        const auto otherVersion = nv::readInstalledRelease (installation, other);
        const juce::String belowRovenna ("The other edition uses a newer shared Rovenna. Downgrade blocked.");

        if (otherVersion.isNotEmpty() && nv::compareVersions (previous->version, otherVersion) < 0)
            return { belowRovenna };

        juce::StringArray expected { goBackPastTheRules (edition, *previous) };

        // A receipt of the other edition that does not count leaves the Rovenna it needs unknown.
        if (otherVersion.isEmpty() && nv::hasReceipt (installation, other))
            expected.addArray ({ nv::unrepairedOtherEditionMessage (other), belowRovenna });

        return expected;
    }

    /** What going back to the copy ends with once the edition rules let it: refused while the
        service cannot say whether the vendor withdrew it, or when the vendor did, or when its
        package is damaged. */
    juce::String goBackPastTheRules (const juce::String& edition, const ModelCopy& copy) const
    {
        const auto name = nv::productName (edition) + " " + copy.version;
        const auto onBetas = nv::readInstalledRelease (installation, edition).contains ("-");

        if (newestOffered (edition, onBetas).isEmpty())
            return "Going back needs Norvane's release service to confirm that " + name
                   + " was not withdrawn: Download service returned 404. Try again later.";

        if (withdrawn.contains (edition + " " + copy.version))
            return name + " was withdrawn by Norvane, so the installer does not go back to it.";

        // The lookup brought the service's newest root, which may no longer name the copy's key.
        if (const auto& keys = keysOfRoot.at (rootVersion);
            std::find (keys.begin(), keys.end(), copy.key) == keys.end())
            return "No earlier release of " + nv::productName (edition) + " is kept to go back to.";

        if (copy.packageDamaged)
            return "The kept copy of " + name + " is damaged; remove it.";

        return "no failure";
    }

    void tallyGoBack (const juce::String& outcome)
    {
        if (outcome == "no failure")
            ++tally.wentBack;
        else if (outcome.startsWith ("No earlier release"))
            ++tally.backWithoutCopy;
        else if (outcome.startsWith ("Save your session"))
            ++tally.backInSession;
        else if (outcome.contains ("was withdrawn by Norvane"))
            ++tally.backToWithdrawn;
        else if (outcome.startsWith ("Going back needs"))
            ++tally.backUnconfirmed;
        else if (outcome.contains ("Rovenna"))
            ++tally.backBelowRovenna;
        else if (outcome.contains ("is damaged"))
            ++tally.backFromDamaged;
    }

    /** The root a going back's lookup reached is held from then on, as lookUp says; while the
        newest root kept is damaged, no copy counts and nothing is looked up. */
    void noteRootOfGoBack()
    {
        if (damagedRoot == 0)
            heldRoot = std::max (heldRoot, nv::currentTrustRoot (installation).version);
    }

    /** Every file of the plug-in folder with its digest, and both editions' receipts: what a
        refused run must leave as it found it. */
    juce::String writtenState() const
    {
        juce::String state;
        const auto vst3 = installation.pluginRoots.at ("VST3");

        for (const auto& file : vst3.findChildFiles (juce::File::findFiles, true))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            state << file.getRelativePathFrom (vst3) << " " << nv::sha256Hex (bytes.getData(), bytes.getSize()) << "\n";
        }

        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
            state << nv::readStoredReceipt (nv::receiptFile (installation.stateFolder, edition)) << "\n";

        return state;
    }

    /** Removes the edition's kept copies: none is left, and going back is not offered until
        another update keeps one. */
    juce::String removeKept (const juce::String& edition)
    {
        const auto outcome = nv::test::failureOf ([&] { nv::removeKeptRelease (installation, edition); });
        forgetCopies (edition);
        ++tally.copiesRemoved;

        if (outcome != "no failure")
            return "the kept copies of " + edition + " could not be removed: " + outcome;

        return nv::keptFolderOf (installation, edition).exists()
                   ? "the kept copies of " + edition + " are there after their removal"
                   : juce::String();
    }

    /** One byte of the going-back copy's package, or a digit of its receipt's signature, changes:
        going back is then refused, as the model says, before anything is written. */
    juce::String damageKeptCopy (const juce::String& edition, bool receipt)
    {
        const auto name = stepBackName (edition);
        auto& copy = name == "installed" ? kept[edition].installed : kept[edition].previous;

        if (! copy.has_value())
            return {};

        // A second change of the same byte could undo the first.
        const auto folder = nv::keptFolderOf (installation, edition);

        if (receipt && ! copy->receiptDamaged)
            changeSignatureDigit (folder.getChildFile (name + "-release.json"));

        if (! receipt && ! copy->packageDamaged)
            changeMiddleByte (folder.getChildFile (name + ".zip"));

        (receipt ? copy->receiptDamaged : copy->packageDamaged) = true;
        ++tally.copiesDamaged;
        return goBack (edition, false);
    }

    static void changeMiddleByte (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* middle = static_cast<char*> (bytes.getData()) + bytes.getSize() / 2;
        *middle = (char) (*middle ^ 1);
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    /** The vendor withdraws the release the edition would go back to, or else its newest. */
    juce::String withdraw (const juce::String& edition)
    {
        const auto previous = versionOf (modelCopiesOf (edition).previous);
        const auto version = previous.isNotEmpty() && ! withdrawn.contains (edition + " " + previous)
                                 ? previous
                                 : newestOffered (edition, true);

        if (version.isEmpty())
            return {};

        nv::test::writeText (packages.get().getChildFile (nv::packageFileName (edition, version, "windows-x64")
                                                          + nv::vendor::withdrawnSuffix),
                             {});
        withdrawn.add (edition + " " + version);
        ++tally.releasesWithdrawn;
        return restartService();
    }

    /** Repairs each edition that has a receipt, as repairAtEnd says; one of two whose receipts do
        not count waits for the other's repair, so each is tried twice, and both may wait for good
        while such a receipt claims a release the vendor withdrew. */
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

        if (waiting.isEmpty() || heldByAWithdrawnClaim())
        {
            tally.refusedAtEnd += waiting.size();
            return {};
        }

        return "an installed " + waiting[0] + " could not be repaired: " + refusal;
    }

    /** Whether an edition's receipt that does not count claims a release the vendor withdrew:
        the other edition cannot go below that claim, and no release offered brings it back, so
        neither may be repairable first. */
    bool heldByAWithdrawnClaim() const
    {
        for (const auto& edition : { juce::String ("Free"), juce::String ("Premium") })
        {
            const auto receipt = nv::receiptFile (installation.stateFolder, edition);

            if (! receipt.existsAsFile() || nv::readInstalledRelease (installation, edition).isNotEmpty())
                continue;

            const auto payload =
                juce::JSON::parse (juce::JSON::parse (receipt.loadFileAsString())["payload"].toString());

            if (withdrawn.contains (edition + " " + payload["version"].toString()))
                return true;
        }

        return false;
    }

    /** Installs the edition's newest release over what is installed. Empty text when it is
        repaired, or refused because the other edition's counting receipt is newer than that
        release, as refuseDowngrade says, or when the vendor withdrew every release of the
        edition; otherwise the refusal. */
    juce::String repairAtEnd (const juce::String& edition)
    {
        const auto release = lookUp (edition);

        if (! release.has_value())
            return {};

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

        // Copies that outlived a failed uninstall go as a person at the machine removes them.
        for (const auto& edition : juce::StringArray (outlived))
            if (auto broken = removeKept (edition); broken.isNotEmpty())
                return broken;

        if (installation.stateFolder.getChildFile ("kept").exists())
            return "after every edition was uninstalled, the kept copies' folder is left";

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
        {
            const auto broken = recoverAfterFault();

            if (! nv::hasReceipt (installation, edition))
                keepWhatAFailedRemovalLeft (edition);

            return broken;
        }

        tally.removed += outcome == "no failure" ? 1 : 0;

        if (outcome == "no failure")
            forgetCopies (edition);

        if (hadReceipt && outcome != "no failure")
            return "an installed " + edition + " could not be removed: " + outcome;

        if (nv::hasReceipt (installation, edition))
            return "a receipt of " + edition + " is left after its removal";

        return {};
    }

    /** An uninstall stands whether or not the edition's copies go with it: those that a failed
        call kept from going, or the emptied folder of kept copies, stay in the model, and in
        outlived, until something removes them. */
    void keepWhatAFailedRemovalLeft (const juce::String& edition)
    {
        const auto folder = nv::keptFolderOf (installation, edition);
        const auto parent = folder.getParentDirectory();

        if (! folder.exists()
            && ! (parent.isDirectory() && parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0))
            return forgetCopies (edition);

        auto& copies = kept[edition];

        if (keptVersionOnDisk (edition, "installed").isEmpty())
            copies.installed.reset();

        if (keptVersionOnDisk (edition, "previous").isEmpty())
            copies.previous.reset();

        outlived.addIfNotAlreadyThere (edition);
        ++tally.copiesOutlivingUninstall;
    }

    void forgetCopies (const juce::String& edition)
    {
        kept.erase (edition);
        outlived.removeString (edition);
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
    /** published and withdrawn name releases as edition + " " + version. */
    juce::StringArray published, withdrawn, retiredKeys;
    /** The numbers of the keys each root version names, current and retired. */
    std::map<int, std::vector<int>> keysOfRoot { { 1, { 0 } } };
    std::map<juce::String, ModelCopies> kept;
    /** The editions whose copies outlived a failed uninstall, which the core lets stand. */
    juce::StringArray outlived;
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
              << tally.refusedAtEnd << ", removed " << tally.removedAtEnd << "; went back " << tally.wentBack
              << ", refused without a copy " << tally.backWithoutCopy << ", in a session " << tally.backInSession
              << ", to a withdrawn release " << tally.backToWithdrawn << ", unconfirmed " << tally.backUnconfirmed
              << ", below Rovenna " << tally.backBelowRovenna << ", from a damaged copy " << tally.backFromDamaged
              << "; kept copies removed " << tally.copiesRemoved << ", damaged " << tally.copiesDamaged
              << ", outliving a failed uninstall " << tally.copiesOutlivingUninstall
              << ", not kept by an install stopped after its commit " << tally.installsKeepingNothing
              << "; releases withdrawn " << tally.releasesWithdrawn << std::endl;
}
} // namespace
