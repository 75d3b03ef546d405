// The installer as a state machine: random sequences of what a vendor and the people at a machine
// do (publish stable releases and betas of either edition, rotate the release key to a new one,
// retiring or dropping the old one, install, repair, uninstall, damage a receipt, fail a
// file-system call in the middle of a transaction), run against the real core on
// a machine of the test's own, with the invariants checked after every step. Each sequence comes
// from a seed and replays exactly; a failure prints the seed and the shortest sequence found that
// still breaks the same invariant. NV_STATE_MACHINE_SEQUENCES and NV_STATE_MACHINE_FIRST_SEED set
// how many sequences run and from which seed (tools/run-state-machine.sh runs a long campaign).

#include "PackageBuilder.h"
#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "fixtures/FailureOf.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/InstallRun.h"
#include "install/UninstallRun.h"
#include "platform/FileFaults.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/TrustChain.h"
#include "release/UpdateCheck.h"
#include "release/Version.h"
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
    failingUninstall
};

/** One step of a sequence: an action on an edition, and for a failing one the call that fails. */
struct Step
{
    Action action;
    juce::String edition;
    nv::platform::FileCall failingCall = nv::platform::FileCall::write;
    int failingAt = 0;
};

juce::String nameOf (Action action)
{
    static const char* const names[] = { "publish stable",  "publish beta",     "rotate retiring", "rotate dropping",
                                         "install",         "repair",           "uninstall",       "damage receipt",
                                         "failing install", "failing uninstall" };
    return names[(int) action];
}

/** What the steps of the sequences came to. */
struct Tally
{
    int installed = 0, refused = 0, removed = 0, faultsMet = 0;
};

juce::String describe (const Step& step)
{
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
    const Action weighted[] = { Action::publishStable,  Action::publishStable,   Action::publishBeta,
                                Action::rotateRetiring, Action::rotateDropping,  Action::install,
                                Action::install,        Action::install,         Action::repair,
                                Action::uninstall,      Action::uninstall,       Action::damageReceipt,
                                Action::failingInstall, Action::failingUninstall };
    std::vector<Step> steps;

    for (int i = 0; i < length; ++i)
        steps.push_back ({ weighted[random() % std::size (weighted)], random() % 2 == 0 ? "Free" : "Premium",
                           calls[random() % std::size (calls)], 1 + (int) (random() % 12) });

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
            publish (step.edition, step.action == Action::publishBeta);
            return {};
        case Action::rotateRetiring:
        case Action::rotateDropping:
            rotate (step.action == Action::rotateRetiring);
            return {};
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
        }

        return {};
    }

    /** What breaks an invariant of the machine at rest, or empty text. */
    juce::String brokenInvariant() const
    {
        const auto vst3 = installation.pluginRoots.at ("VST3");

        if (installation.stateFolder.getChildFile ("transaction.json").exists())
            return "a journal is left after the step and a recovery";

        if (const auto held = nv::currentTrustRoot (installation).version; held < heldRoot)
            return "the root held went back from " + juce::String (heldRoot) + " to " + juce::String (held);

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
        }

        return {};
    }

private:
    /** The release a bundle came from, as its marker file says. */
    static juce::String originOf (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/Resources/origin.txt").loadFileAsString().trim();
    }

    void publish (const juce::String& edition, bool beta)
    {
        const auto version = "1." + juce::String (++counter) + ".0" + (beta ? "-beta.1" : "");
        nv::test::ScratchFolder bundles;
        nv::test::writeTestBundles (bundles.get(), edition, version);

        for (const auto& name : { nv::productDisplayName (edition, version), nv::sharedPluginDisplayName (version) })
            nv::test::writeText (bundles / (name + ".vst3/Contents/Resources/origin.txt"), edition + " " + version);

        nv::vendor::buildPackage (edition, version, "windows-x64", bundles.get(),
                                  packages.get().getChildFile (nv::packageFileName (edition, version, "windows-x64")));
        published.add (edition + " " + version);
        restartService();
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
    void rotate (bool retiring)
    {
        if (retiring)
            retiredKeys.add (nv::vendor::publicKeyHex (seedOf (releaseKey)));
        else
            retiredKeys.clear();

        ++releaseKey;
        ++rootVersion;
        nv::test::writeText (roots.get().getChildFile (juce::String (rootVersion) + ".json"),
                             rootDocument (rootVersion, retiredKeys));
        restartService();
    }

    void restartService()
    {
        if (published.isEmpty())
            return;

        service.reset();
        service = std::make_unique<nv::test::ReleaseServiceThread> (packages.get(), seedOf (releaseKey), roots.get());
        installation.service.origin = service->origin();
    }

    juce::String install (const juce::String& edition, bool repair, const std::optional<Step>& failing)
    {
        if (service == nullptr)
            return {};

        std::optional<nv::Release> release;

        if (nv::test::failureOf ([&] { release = nv::fetchLatestRelease (installation, edition); }) != "no failure")
            return {};

        heldRoot = std::max (heldRoot, nv::currentTrustRoot (installation).version);

        const auto installed = nv::readInstalledRelease (installation, edition);

        if (installed == release->version && ! repair)
            return {};

        const auto before = installed;
        const auto outcome = underFault (failing,
                                         [&]
                                         {
                                             nv::Cancellation cancellation;
                                             nv::runInstall (
                                                 installation, *release, [] (const nv::Progress&) {}, cancellation);
                                         });

        if (failing.has_value())
            return recoverAfterFault();

        ++(outcome == "no failure" ? tally.installed : tally.refused);
        const juce::StringArray expectedRefusals { "no failure",
                                                   "A newer edition is already installed. Downgrades are blocked.",
                                                   "The other edition uses a newer shared Rovenna. Downgrade blocked.",
                                                   nv::unrepairedOtherEditionMessage (nv::otherEdition (edition)) };

        if (! expectedRefusals.contains (outcome))
            return "installing " + edition + " " + release->version + " failed: " + outcome;

        const auto after = nv::readInstalledRelease (installation, edition);

        if (outcome == "no failure" && after != release->version)
            return "the install of " + release->version + " left a receipt of '" + after + "'";

        if (before.isNotEmpty() && after.isNotEmpty() && nv::compareVersions (after, before) < 0)
            return edition + " went down from " + before + " to " + after;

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

        if (! receipt.existsAsFile())
            return;

        auto text = receipt.loadFileAsString();
        const auto digit = text.indexOf ("\"signature\"") + 15;
        nv::test::writeText (receipt, text.replaceSection (digit, 1, text[digit] == '0' ? "1" : "0"));
    }

    nv::test::ScratchFolder scratch, packages, roots;
    nv::Installation installation = nv::test::installationOf (scratch / "state", scratch / "VST3");
    std::unique_ptr<nv::test::ReleaseServiceThread> service;
    juce::StringArray published, retiredKeys;
    int counter = 0, releaseKey = 0, rootVersion = 1, heldRoot = 1;
    Tally& tally;
};

/** Runs the steps on a fresh machine; returns the index of the step after which an invariant
    broke and what broke, or -1. */
std::pair<int, juce::String> replay (const std::vector<Step>& steps, Tally& tally)
{
    Machine machine (tally);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        auto broken = machine.run (steps[i]);

        if (broken.isEmpty())
            broken = machine.brokenInvariant();

        if (broken.isNotEmpty())
            return { (int) i, broken };
    }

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

        juce::String report;
        report << "seed " << (int) seed << ": " << broken << "\nshortest sequence found:\n";

        for (const auto& step : shrunk (steps, failingAt))
            report << "  " << describe (step) << "\n";

        ADD_FAILURE() << report;
        return;
    }

    std::cout << sequences << " sequences of " << stepsPerSequence << " steps from seed " << firstSeed << ":";

    for (const auto& [action, count] : counts)
        std::cout << " " << nameOf (action) << " " << count << ";";

    std::cout << " installs done " << tally.installed << ", refused " << tally.refused << "; removals done "
              << tally.removed << "; failed calls met " << tally.faultsMet << std::endl;
}
} // namespace
