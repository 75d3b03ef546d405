// The chain of release keys against a real release service on loopback: an installation that
// trusts root 1 checks for updates while the service offers later roots, and envelopes signed by
// one key or another. Root keys R1, R2, R3 (two of them sign) and release key A start the chain.

#include "PackageBuilder.h"
#include "PackageFolder.h"
#include "ReleaseService.h"
#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "fixtures/FailureOf.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/InstallRun.h"
#include "platform/FileFaults.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseStatus.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"
#include "service/RootWalk.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <utility>

namespace
{
using nv::TrustRoot;
using nv::test::failureOf;
using nv::test::ScratchFolder;

/** The chain's keys, each from a seed of its own. */
enum Key
{
    r1 = 1,
    r2,
    r3,
    newRoot1,
    newRoot2,
    newRoot3,
    releaseA,
    releaseB,
    stranger1,
    stranger2,
    stranger3
};

juce::MemoryBlock seedOf (Key key)
{
    juce::MemoryBlock seed (32);
    seed.fillWith ((uint8_t) key);
    return seed;
}

juce::String publicKey (Key key)
{
    return nv::vendor::publicKeyHex (seedOf (key));
}

juce::StringArray publicKeys (std::initializer_list<Key> keys)
{
    juce::StringArray list;

    for (const auto key : keys)
        list.add (publicKey (key));

    return list;
}

juce::int64 inAYear()
{
    return nv::test::nowSeconds() + 365 * 86400;
}

/** The root document of the fields, signed by each of the keys given. */
juce::String signedRoot (const TrustRoot& root, std::initializer_list<Key> signers)
{
    auto document = nv::vendor::unsignedRootDocument (root);

    for (const auto signer : signers)
        document = nv::vendor::addRootSignature (document, seedOf (signer));

    return document;
}

TrustRoot rootFields (int version, std::initializer_list<Key> releaseKeys, std::initializer_list<Key> retiredKeys = {},
                      std::initializer_list<Key> rootKeys = { r1, r2, r3 }, juce::int64 expires = inAYear())
{
    return { version, expires, 2, publicKeys (rootKeys), publicKeys (releaseKeys), publicKeys (retiredKeys), {} };
}

juce::String root1()
{
    return signedRoot (rootFields (1, { releaseA }), { r1, r2 });
}

/** Root 2 rotates A out: B signs from now on, A's earlier releases still count. */
juce::String rotatedRoot2()
{
    return signedRoot (rootFields (2, { releaseB }, { releaseA }), { r1, r3 });
}

/** Root 3 drops A altogether, as after a leak. */
juce::String revokingRoot3()
{
    return signedRoot (rootFields (3, { releaseB }), { r2, r3 });
}

/** A document padded with a member of its own, outside the signed text, to size bytes. */
juce::String paddedRoot (const juce::String& document, int size)
{
    const auto missing = size - (int) document.getNumBytesAsUTF8() - (int) juce::String ("\"padding\":\"\",").length();
    return "{\"padding\":\"" + juce::String::repeatedString ("x", missing) + "\"," + document.substring (1);
}

/** The document with its first signature given a second time. */
juce::String withFirstSignatureTwice (const juce::String& document)
{
    auto parsed = juce::JSON::parse (document);
    auto* signatures = parsed["signatures"].getArray();
    signatures->add (signatures->getFirst());
    return juce::JSON::toString (parsed, true);
}

/** Roots 2 to last, each signed by the same keys as root 1, the release key unchanged. */
std::vector<juce::String> longChain (int last)
{
    std::vector<juce::String> roots;

    for (int version = 2; version <= last; ++version)
        roots.push_back (signedRoot (rootFields (version, { releaseA }), { r1, r2 }));

    return roots;
}

/** A receipt of the Free version signed by the key, of a package other than the one offered. */
juce::String receiptSignedBy (Key key, const juce::String& version)
{
    return nv::vendor::signRelease (seedOf (key), "Free", version, "windows-x64",
                                    juce::String::repeatedString ("cd", 32), nv::test::nowSeconds() + 3600);
}

/** A machine that trusts root 1, and a service that offers Free 1.4.0 signed by a key of the
    row's choice and the roots the row serves, as 2.json, 3.json and on. */
class ChainMachine
{
public:
    ChainMachine (Key signingKey, const std::vector<juce::String>& servedRoots)
        : packages ({ { "Free", "1.4.0" } }), service (packages.get(), seedOf (signingKey), roots.get()),
          installation (nv::test::installationOf (state.get(), plugins.get()))
    {
        installation.service.origin = service.origin();
        installation.trustedRoot = root1();
        serve (servedRoots, 2);
    }

    /** The roots given, served as version first and on. */
    void serve (const std::vector<juce::String>& documents, int first)
    {
        for (size_t i = 0; i < documents.size(); ++i)
            nv::test::writeText (roots.get().getChildFile (juce::String (first + (int) i) + ".json"), documents[i]);
    }

    void holdReceipt (const juce::String& envelope)
    {
        state.get().createDirectory();
        nv::test::writeText (nv::receiptFile (state.get(), "Free"), envelope);
    }

    /** The envelope of the release offered, signed by the key. */
    juce::String offeredRelease (Key key) const
    {
        const auto offered = nv::vendor::findPublishedPackages (packages.get()).front();
        return nv::vendor::signRelease (seedOf (key), offered.edition, offered.version, offered.platform,
                                        offered.sha256, nv::test::nowSeconds() + 3600);
    }

    /** Puts the text in the state folder as the kept root of that version, or as the file of
        earlier installers for version 0. */
    void keep (int version, const juce::String& text)
    {
        state.get().createDirectory();
        nv::test::writeText (version == 0 ? nv::storedRootFile (state.get())
                                          : nv::storedRootFile (state.get(), version),
                             text);
    }

    /** Deletes the state folder: the machine holds root 1 alone again, as on its first check. */
    void forgetStoredRoots() { state.get().deleteRecursively(); }

    int heldRootVersion() const { return nv::currentTrustRoot (installation).version; }

    ScratchFolder state, plugins, roots;
    nv::test::OfferedPackages packages;
    nv::test::ReleaseServiceThread service;
    nv::Installation installation;
};

const juce::String installed = "no failure";

struct ChainCase
{
    const char* name;
    Key signingKey;
    std::function<std::vector<juce::String>()> servedRoots;
    /** The update check's failure, or "no failure". */
    std::function<juce::String()> expected;
    int heldAfter;
    /** A receipt the machine holds before the check, and the version it reads as after. */
    std::optional<Key> receiptKey = std::nullopt;
    juce::String receiptReadsAs = {};
    /** A root the machine holds before the check, in place of root 1. */
    std::function<juce::String()> heldBefore = {};
    /** The receipt is one of the release the service offers, its digest and all. */
    bool receiptOfTheOfferedRelease = false;
    /** Otherwise, the version the receipt names. */
    juce::String receiptVersion = "2.0.0";
};

std::ostream& operator<< (std::ostream& out, const ChainCase& row)
{
    return out << row.name;
}

class TrustChain : public testing::TestWithParam<ChainCase>
{
};

TEST_P (TrustChain, UpdateCheckFollowsTheChainAsFarAsItHolds)
{
    const auto& row = GetParam();
    ChainMachine machine (row.signingKey, row.servedRoots());

    if (row.heldBefore)
    {
        machine.state.get().createDirectory();
        nv::test::writeText (nv::storedRootFile (machine.state.get()), row.heldBefore());
    }

    if (row.receiptKey.has_value())
        machine.holdReceipt (row.receiptOfTheOfferedRelease ? machine.offeredRelease (*row.receiptKey)
                                                            : receiptSignedBy (*row.receiptKey, row.receiptVersion));

    std::optional<nv::Release> found;
    EXPECT_EQ (failureOf ([&] { found = nv::fetchLatestRelease (machine.installation, "Free"); }), row.expected());
    EXPECT_EQ (machine.heldRootVersion(), row.heldAfter) << "the root held after the check";

    if (found.has_value())
    {
        EXPECT_EQ (found->version, "1.4.0");
        EXPECT_EQ (found->signingKey, nv::keyIdOf (publicKey (row.signingKey)));
        EXPECT_EQ (found->rootVersion, row.heldAfter);
    }

    if (! row.receiptKey.has_value())
        return;

    EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), row.receiptReadsAs);

    // What a receipt that still counts installed, nothing older replaces.
    if (found.has_value() && row.receiptReadsAs == "2.0.0")
    {
        EXPECT_EQ (failureOf ([&] { nv::refuseDowngrade (*found, machine.installation); }),
                   "A newer edition is already installed. Downgrades are blocked.");
    }
}

juce::String notUpdated (const juce::String& cause)
{
    return "Release keys not updated: " + cause + ".";
}

juce::String unreadable (const juce::File& file)
{
    return "Cannot read the release keys this installer trusts: " + file.getFullPathName();
}

/** What a check fails with while the file is kept and the service offers no root up to the one
    it kept: the refusal, what the machine kept, and what support does. */
juce::String notOffered (const juce::File& file, const juce::String& kept)
{
    return unreadable (file) + ". " + kept
           + ": it may have gone back to older keys. Nothing can be installed until support restores or removes that "
             "file; uninstall still works.";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Rows, TrustChain,
    testing::Values (
        ChainCase { "noNewRoot", releaseA, [] { return std::vector<juce::String>(); }, [] { return installed; }, 1 },
        ChainCase { "rotationToANewReleaseKey", releaseB, [] { return std::vector { rotatedRoot2() }; }, [] { return installed; }, 2, releaseA, "2.0.0" },
        ChainCase { "retiredKeySigningAFreshEnvelope", releaseA, [] { return std::vector { rotatedRoot2() }; }, [] { return nv::untrustedKeyMessage (nv::keyIdOf (publicKey (releaseA))); }, 2 },
        ChainCase { "revokedKeyServedByAnAttacker", releaseA, [] { return std::vector { rotatedRoot2(), revokingRoot3() }; }, [] { return nv::untrustedKeyMessage (nv::keyIdOf (publicKey (releaseA))); }, 3, releaseA, "" },
        ChainCase { "receiptOfARevokedKeyNoLongerCounts", releaseB, [] { return std::vector { rotatedRoot2(), revokingRoot3() }; }, [] { return installed; }, 3, releaseA, "" },
        ChainCase { "tooFewKeysOfTheOldRoot", releaseA, [] { return std::vector { signedRoot (rootFields (2, { releaseA }, {}, { newRoot1, newRoot2, newRoot3 }), { r1, newRoot1, newRoot2 }) }; }, [] { return notUpdated ("root 2 is not signed by enough keys of root 1"); }, 1 },
        ChainCase { "tooFewOfItsOwnKeys", releaseA, [] { return std::vector { signedRoot (rootFields (2, { releaseA }, {}, { newRoot1, newRoot2, newRoot3 }), { r1, r2, newRoot1 }) }; }, [] { return notUpdated ("root 2 is not signed by enough of its own keys"); }, 1 },
        ChainCase { "newRootKeysSignedByEnoughOfBoth", releaseA, [] { return std::vector { signedRoot (rootFields (2, { releaseA }, {}, { newRoot1, newRoot2, newRoot3 }), { r1, r2, newRoot1, newRoot3 }) }; }, [] { return installed; }, 2 },
        ChainCase { "oneKeySigningTwiceCountsOnce", releaseA, [] { return std::vector { withFirstSignatureTwice (signedRoot (rootFields (2, { releaseA }), { r1 })) }; }, [] { return notUpdated ("root 2 is not signed by enough keys of root 1"); }, 1 },
        ChainCase { "versionSkip", releaseA, [] { return std::vector { signedRoot (rootFields (3, { releaseA }), { r1, r2 }) }; }, [] { return notUpdated ("the service offered root 3 as root 2"); }, 1 },
        ChainCase { "olderRootServedAfterANewerOne", releaseB, [] { return std::vector<juce::String> { {}, {}, rotatedRoot2() }; }, [] { return notUpdated ("the service offered root 2 as root 4"); }, 3, std::nullopt, {}, [] { return signedRoot (rootFields (3, { releaseB }), { r1, r2 }); } },
        ChainCase { "expiredRoot", releaseB, [] { return std::vector { signedRoot (rootFields (2, { releaseB }, { releaseA }, { r1, r2, r3 }, nv::test::nowSeconds() - 60), { r1, r2 }) }; }, [] { return nv::expiredRootMessage (TrustRoot { 2 }); }, 2, releaseA, "2.0.0" },
        ChainCase { "expiredRootStillRepairsWhatIsInstalled", releaseB, [] { return std::vector { signedRoot (rootFields (2, { releaseB }, { releaseA }, { r1, r2, r3 }, nv::test::nowSeconds() - 60), { r1, r2 }) }; }, [] { return installed; }, 2, releaseA, "1.4.0", {}, true },
        ChainCase { "expiredRootRepairsNoOtherPackageOfThatVersion", releaseB, [] { return std::vector { signedRoot (rootFields (2, { releaseB }, { releaseA }, { r1, r2, r3 }, nv::test::nowSeconds() - 60), { r1, r2 }) }; }, [] { return nv::expiredRootMessage (TrustRoot { 2 }); }, 2, releaseA, "1.4.0", {}, false, "1.4.0" },
        ChainCase { "rootOf70KiB", releaseA, [] { return std::vector { paddedRoot (rotatedRoot2(), 70 * 1024) }; }, [] { return notUpdated ("root 2 is larger than 64 KiB"); }, 1 },
        ChainCase { "rootOfExactly64KiB", releaseB, [] { return std::vector { paddedRoot (rotatedRoot2(), 64 * 1024) }; }, [] { return installed; }, 2 },
        ChainCase { "chainOf40Roots", releaseA, [] { return longChain (41); }, [] { return notUpdated ("the service offers more than 32 new roots at once"); }, 33 },
        ChainCase { "rootSignedByKeysNoRootListed", releaseA, [] { return std::vector { signedRoot (rootFields (2, { stranger3 }, {}, { stranger1, stranger2, stranger3 }), { stranger1, stranger2, stranger3 }) }; }, [] { return notUpdated ("root 2 is not signed by enough keys of root 1"); }, 1 },
        ChainCase { "envelopeByAKeyNoRootListed", stranger3, [] { return std::vector { rotatedRoot2() }; }, [] { return nv::untrustedKeyMessage (nv::keyIdOf (publicKey (stranger3))); }, 2 },
        ChainCase { "notARootDocument", releaseA, [] { return std::vector<juce::String> { "{\"signed\": 2, \"signatures\": []}" }; }, [] { return notUpdated ("root 2 is not a valid root document"); }, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (TrustChain, InstallsAReleaseSignedByTheRotatedKeyAndItsReceiptCounts)
{
    ChainMachine machine (releaseB, { rotatedRoot2() });
    nv::Cancellation cancellation;
    const auto release = nv::fetchLatestRelease (machine.installation, "Free");

    nv::runInstall (
        machine.installation, release, [] (const nv::Progress&) {}, cancellation);

    EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), "1.4.0");
    EXPECT_TRUE (machine.plugins.get().getChildFile ("Tessary Free.vst3").isDirectory());
}

// Another installer's check keeps root 2 while the download runs: root 2 no longer lets release
// key A sign, so the install it signed stops before anything of it is staged.
TEST (TrustChain, ARootKeptDuringAnInstallThatRetiresItsKeyStopsIt)
{
    ChainMachine machine (releaseA, {});
    nv::Cancellation cancellation;
    const auto release = nv::fetchLatestRelease (machine.installation, "Free");
    bool kept = false;

    EXPECT_EQ (failureOf (
                   [&]
                   {
                       nv::runInstall (
                           machine.installation, release,
                           [&] (const nv::Progress& report)
                           {
                               if (report.measure.has_value() && ! std::exchange (kept, true))
                                   machine.keep (2, rotatedRoot2());
                           },
                           cancellation);
                   }),
               nv::untrustedKeyMessage (nv::keyIdOf (publicKey (releaseA))));
    EXPECT_TRUE (kept);
    EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), "");
    EXPECT_FALSE (machine.plugins.get().getChildFile ("Tessary Free.vst3").exists());
}

/** Bundles of Free 1.4.0 with samples that make them worth fetching in part. */
void writeFreeBundles (const juce::File& folder)
{
    nv::test::writeTestBundles (folder, "Free", "1.4.0", 65536);
}

/** A package of Free 1.4.0 in a folder of its own, from the bundles or with Rovenna's resource
    file changed, and an envelope of it signed by A with its size and index, valid for an hour. */
struct SignedPackage
{
    explicit SignedPackage (bool changed)
    {
        ScratchFolder bundles;
        writeFreeBundles (bundles.get());

        if (changed)
            nv::test::writeText (bundles / "Rovenna.vst3/Contents/Resources/moduleinfo.json",
                                 "{ \"Name\": \"Forgeries.vst3\" }\n");

        nv::vendor::buildPackage ("Free", "1.4.0", "windows-x64", bundles.get(),
                                  folder.get().getChildFile (nv::packageFileName ("Free", "1.4.0", "windows-x64")));
        package = nv::vendor::findPublishedPackages (folder.get()).front();
        juce::MemoryBlock bytes;
        package.file.loadFileAsData (bytes);
        size = (juce::int64) bytes.getSize();
    }

    /** Its envelope, naming the digest given. */
    juce::String envelope (const juce::String& sha256) const
    {
        return nv::vendor::signRelease (seedOf (releaseA), "Free", "1.4.0", "windows-x64", sha256,
                                        nv::test::nowSeconds() + 3600, size, package.index);
    }

    ScratchFolder folder;
    nv::vendor::PublishedPackage package;
    juce::int64 size = 0;
};

// Root 2 has expired while a newer root that drops A is held back: whoever holds A can sign a
// fresh envelope of the installed version and digest, but with the size and index of a package
// of their own. A repair then installs the receipt's release, and nothing of theirs.
TEST (TrustChain, UnderAnExpiredRootARepairInstallsOnlyWhatTheReceiptProves)
{
    const SignedPackage genuine (false), forged (true);
    const auto expiredRoot2 =
        signedRoot (rootFields (2, { releaseA }, {}, { r1, r2, r3 }, nv::test::nowSeconds() - 60), { r1, r2 });
    ASSERT_NE (genuine.package.sha256, forged.package.sha256);
    ASSERT_EQ (genuine.size, forged.size) << "a forgery the signed size does not give away";

    for (const bool attacked : { false, true })
    {
        SCOPED_TRACE (attacked ? "a service that signs another package's index" : "the vendor's service");
        const auto& served = attacked ? forged : genuine;
        ScratchFolder roots;
        nv::test::ReleaseServiceThread service (served.folder.get(), seedOf (releaseA), roots.get());
        ScratchFolder state, plugins;
        auto installation = nv::test::installationOf (state.get(), plugins.get());
        installation.service.origin = service.origin();
        installation.trustedRoot = root1();
        state.get().createDirectory();
        nv::test::writeText (nv::storedRootFile (state.get()), expiredRoot2);
        writeFreeBundles (plugins.get());
        nv::test::writeText (nv::receiptFile (state.get(), "Free"), genuine.envelope (genuine.package.sha256));
        const auto receipt = nv::readStoredReceipt (nv::receiptFile (state.get(), "Free"));

        const auto root = nv::currentTrustRoot (installation);
        const auto offered = nv::verifySignedRelease (served.envelope (genuine.package.sha256), "Free", "windows-x64",
                                                      nv::Expiry::checkedAt (nv::test::nowSeconds()), root);
        nv::Cancellation cancellation;
        const auto outcome = failureOf (
            [&]
            {
                nv::runInstall (
                    installation, offered, [] (const nv::Progress&) {}, cancellation);
            });

        if (attacked)
        {
            EXPECT_EQ (outcome, "Downloaded package hash does not match the signed release.");
            EXPECT_FALSE (
                (plugins / "Rovenna.vst3/Contents/Resources/moduleinfo.json").loadFileAsString().contains ("Forgeries"))
                << "nothing of theirs is installed";
        }
        else
        {
            EXPECT_EQ (outcome, "no failure");
        }

        EXPECT_EQ (nv::readStoredReceipt (nv::receiptFile (state.get(), "Free")), receipt)
            << "the receipt is the one that proved the release";
    }
}

// A stored root that no longer reads never sends the machine back to root 1, which trusts keys
// later roots may have dropped: nothing that trusts keys goes on until it reads again.
TEST (TrustChain, ADamagedStoredRootStopsEverythingThatTrustsKeys)
{
    ChainMachine machine (releaseB, {});
    machine.holdReceipt (receiptSignedBy (releaseA, "2.0.0"));
    const auto stored = nv::storedRootFile (machine.state.get());
    nv::test::writeText (stored, rotatedRoot2().dropLastCharacters (2));
    const auto refusal = "Cannot read the release keys this installer trusts: " + stored.getFullPathName();

    EXPECT_EQ (failureOf ([&] { nv::fetchLatestRelease (machine.installation, "Free"); }),
               notOffered (stored, "That file held a root newer than root 1, but the release service offers none"));
    EXPECT_EQ (nv::readReceipt (machine.installation, "Free").distrust, refusal);

    nv::test::writeText (stored, rotatedRoot2());
    EXPECT_EQ (failureOf ([&] { nv::fetchLatestRelease (machine.installation, "Free"); }), "no failure");
    EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), "2.0.0");
}

/** Root 4, after root 3 dropped A: B alone signs. */
juce::String root4()
{
    return signedRoot (rootFields (4, { releaseB }), { r1, r2 });
}

// Check A is held just as it stores root 2, while check B walks to root 4, which no longer trusts
// A; then the service has no root 3 for A. The root the machine trusts never goes back to one
// that trusts A.
TEST (TrustChain, TwoChecksInterleavedNeverSetTheStoredRootBack)
{
    ChainMachine machine (releaseB, { rotatedRoot2(), revokingRoot3(), root4() });
    std::atomic<bool> held { false };
    std::optional<TrustRoot> walkedByA;
    {
        nv::platform::ScopedFileFaults hook (
            [&] (nv::platform::FileCall call) -> std::optional<nv::platform::InjectedFault>
            {
                if (call != nv::platform::FileCall::replace || held.exchange (true))
                    return std::nullopt;

                EXPECT_EQ (nv::updateTrustRoot (machine.installation).version, 4) << "check B";
                machine.roots.get().getChildFile ("3.json").deleteFile();
                return std::nullopt;
            });
        walkedByA = nv::updateTrustRoot (machine.installation);
    }

    ASSERT_TRUE (held.load()) << "check A stores a root";
    EXPECT_EQ (walkedByA->version, 4) << "check A";
    EXPECT_EQ (machine.heldRootVersion(), 4);
    EXPECT_EQ (failureOf (
                   [&]
                   {
                       nv::verifySignedRelease (machine.offeredRelease (releaseA), "Free", "windows-x64",
                                                nv::Expiry::checkedAt (nv::test::nowSeconds()),
                                                nv::currentTrustRoot (machine.installation));
                   }),
               nv::untrustedKeyMessage (nv::keyIdOf (publicKey (releaseA))));
}

// One byte of the newest root kept changed: nothing that trusts keys goes on, and never with the
// root before it, until the next check has fetched and accepted that root again from the one
// before it; a service that no longer has it leaves the machine refusing.
TEST (TrustChain, ADamagedNewestRootIsAcceptedAgainFromTheOneBeforeIt)
{
    ChainMachine machine (releaseB, { rotatedRoot2(), revokingRoot3() });
    ASSERT_EQ (failureOf ([&] { nv::updateTrustRoot (machine.installation); }), "no failure");
    const auto newest = nv::storedRootFile (machine.state.get(), 3);
    ASSERT_TRUE (newest.existsAsFile());
    const auto refusal = "Cannot read the release keys this installer trusts: " + newest.getFullPathName();

    for (const bool served : { false, true })
    {
        auto text = newest.loadFileAsString();
        nv::test::writeText (newest, text.replaceSection (text.indexOf ("signatures") + 30, 1, "x"));

        if (! served)
            machine.roots.get().getChildFile ("3.json").deleteFile();
        else
            machine.serve ({ revokingRoot3() }, 3);

        EXPECT_EQ (failureOf ([&] { nv::currentTrustRoot (machine.installation); }), refusal);
        EXPECT_EQ (failureOf ([&] { nv::fetchLatestRelease (machine.installation, "Free"); }),
                   served ? juce::String ("no failure")
                          : notOffered (newest, "This computer kept root 3, but the release service offers no root "
                                                "after root 2"));
    }

    EXPECT_EQ (machine.heldRootVersion(), 3);
}

/** A root of strangers' keys, signed by enough of them and by no key of the chain: whoever can
    write to the state folder can make one. */
juce::String strangersRoot (int version)
{
    return signedRoot (rootFields (version, { stranger3 }, {}, { stranger1, stranger2, stranger3 }),
                       { stranger1, stranger2 });
}

/** "root " + the version the machine holds, or why it holds none. */
juce::String heldRoot (const ChainMachine& machine)
{
    juce::String held;
    const auto failure =
        failureOf ([&] { held = "root " + juce::String (nv::currentTrustRoot (machine.installation).version); });
    return held.isNotEmpty() ? held : failure;
}

/** What a state folder keeps of the chain before a check, against a service that offers roots 2
    and on and Free 1.4.0 signed by a key of the row's choice. */
struct KeptCase
{
    const char* name;
    std::function<void (ChainMachine&)> keep;
    std::function<std::vector<juce::String>()> servedRoots;
    Key signingKey;
    /** The root held before the check, the check's failure ("no failure"), the root held after,
        each given the state folder. */
    std::function<juce::String (const juce::File&)> heldBefore, checked, heldAfter;
};

std::ostream& operator<< (std::ostream& out, const KeptCase& row)
{
    return out << row.name;
}

class KeptChain : public testing::TestWithParam<KeptCase>
{
};

TEST_P (KeptChain, CountsAsFarAsItFollowsFromTheBuiltInRoot)
{
    const auto& row = GetParam();
    ChainMachine machine (row.signingKey, row.servedRoots());
    row.keep (machine);
    const auto& state = machine.state.get();

    EXPECT_EQ (heldRoot (machine), row.heldBefore (state)) << "before the check";
    EXPECT_EQ (failureOf ([&] { nv::fetchLatestRelease (machine.installation, "Free"); }), row.checked (state));
    const auto heldAfter = row.heldAfter (state);
    EXPECT_EQ (heldRoot (machine), heldAfter) << "after the check";
    EXPECT_EQ (nv::releaseKeysLine (machine.installation),
               "Release keys: " + heldAfter
                   + (heldAfter.startsWith ("root ")
                          ? juce::String()
                          : ". Nothing can be installed until they read again; uninstall still works. A check for "
                            "updates (norvane-installer-cli check Free) fetches damaged roots again from the release "
                            "service; where it no longer offers a root this computer kept, support restores or "
                            "removes that file."))
        << "the status";
}

juce::String noFailure (const juce::File&)
{
    return "no failure";
}

std::function<juce::String (const juce::File&)> heldAt (int version)
{
    return [version] (const juce::File&) { return "root " + juce::String (version); };
}

std::function<juce::String (const juce::File&)> unreadableKept (int version)
{
    return [version] (const juce::File& state) { return unreadable (nv::storedRootFile (state, version)); };
}

std::vector<juce::String> roots2And3()
{
    return { rotatedRoot2(), revokingRoot3() };
}

juce::String strangersKeyUntrusted (const juce::File&)
{
    return nv::untrustedKeyMessage (nv::keyIdOf (publicKey (stranger3)));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Rows, KeptChain,
    testing::Values (
        KeptCase { "strangersRootKeptAsRoot99", [] (ChainMachine& m) { m.keep (2, rotatedRoot2()); m.keep (3, revokingRoot3()); m.keep (99, strangersRoot (99)); }, roots2And3, stranger3, unreadableKept (99), [] (const juce::File& state) { return notOffered (nv::storedRootFile (state, 99), "This computer kept root 99, but the release service offers no root after root 3"); }, unreadableKept (99) },
        KeptCase { "strangersRootKeptAsTheNextRoot", [] (ChainMachine& m) { m.keep (2, strangersRoot (2)); }, roots2And3, stranger3, unreadableKept (2), strangersKeyUntrusted, heldAt (3) },
        KeptCase { "strangersRootInTheFileOfEarlierInstallers", [] (ChainMachine& m) { m.keep (0, strangersRoot (2)); }, roots2And3, stranger3, [] (const juce::File& state) { return unreadable (nv::storedRootFile (state)); }, strangersKeyUntrusted, heldAt (3) },
        KeptCase { "keptRootAfterAMissingVersion", [] (ChainMachine& m) { m.keep (2, rotatedRoot2()); m.keep (4, root4()); }, [] { return std::vector { rotatedRoot2(), revokingRoot3(), root4() }; }, releaseB, unreadableKept (4), noFailure, heldAt (4) },
        KeptCase { "twoDamagedKeptRoots", [] (ChainMachine& m) { m.keep (2, "x"); m.keep (3, "x"); }, roots2And3, releaseB, unreadableKept (2), noFailure, heldAt (3) },
        KeptCase { "twoDamagedKeptRootsOfWhichTheServiceHasOne", [] (ChainMachine& m) { m.keep (2, "x"); m.keep (3, "x"); }, [] { return std::vector { rotatedRoot2() }; }, releaseB, unreadableKept (2), [] (const juce::File& state) { return notOffered (nv::storedRootFile (state, 3), "This computer kept root 3, but the release service offers no root after root 2"); }, unreadableKept (3) },
        KeptCase { "unreadableFileOfEarlierInstallersBesideAKeptRoot", [] (ChainMachine& m) { m.keep (0, "garbage"); m.keep (2, rotatedRoot2()); }, [] { return std::vector { rotatedRoot2() }; }, releaseB, [] (const juce::File& state) { return unreadable (nv::storedRootFile (state)); }, noFailure, heldAt (2) },
        KeptCase { "unreadableFileOfEarlierInstallersAlone", [] (ChainMachine& m) { m.keep (0, rotatedRoot2().dropLastCharacters (2)); }, [] { return std::vector { rotatedRoot2() }; }, releaseB, [] (const juce::File& state) { return unreadable (nv::storedRootFile (state)); }, noFailure, heldAt (2) },
        KeptCase { "folderAtTheNextKeptRoot", [] (ChainMachine& m) { m.keep (2, rotatedRoot2()); m.keep (3, revokingRoot3()); nv::storedRootFile (m.state.get(), 4).createDirectory(); }, [] { return std::vector { rotatedRoot2(), revokingRoot3(), root4() }; }, releaseB, unreadableKept (4), [] (const juce::File& state) { return "Cannot write installer state. A folder stands where root 4 is kept: " + nv::storedRootFile (state, 4).getFullPathName() + ". Nothing can be installed until support removes it; uninstall still works."; }, unreadableKept (4) }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

#ifndef _WIN32
/** Makes the path a link to the target. */
void makeLink (const juce::File& path, const juce::File& target)
{
    path.getParentDirectory().createDirectory();
    EXPECT_TRUE (target.createSymbolicLink (path, false)) << path.getFullPathName();
}

std::function<juce::String (const juce::File&)> linkRefused (const juce::String& name)
{
    return [name] (const juce::File& state)
    { return "A destination contains a symbolic link: " + state.getChildFile (name).getFullPathName(); };
}

// A link is read through by no state file: whoever put it there chooses what it names.
// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Links, KeptChain,
    testing::Values (
        KeptCase { "linkAtAKeptRoot", [] (ChainMachine& m) { m.keep (2, rotatedRoot2()); m.keep (3, revokingRoot3()); makeLink (nv::storedRootFile (m.state.get(), 4), m.roots / "4.json"); }, [] { return std::vector { rotatedRoot2(), revokingRoot3(), root4() }; }, releaseB, linkRefused ("roots/4.json"), linkRefused ("roots/4.json"), linkRefused ("roots/4.json") },
        KeptCase { "linkAtTheRootsFolder", [] (ChainMachine& m) { makeLink (m.state.get().getChildFile ("roots"), m.roots.get()); }, roots2And3, releaseB, linkRefused ("roots"), linkRefused ("roots"), linkRefused ("roots") },
        KeptCase { "linkAtTheFileOfEarlierInstallers", [] (ChainMachine& m) { makeLink (nv::storedRootFile (m.state.get()), m.roots / "2.json"); }, roots2And3, releaseB, linkRefused ("trusted-root.json"), linkRefused ("trusted-root.json"), linkRefused ("trusted-root.json") }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on
#endif

/** The machine's state folder holds root 1 or root 2 whole, and the next check, undisturbed,
    ends with root 2 stored. */
void expectOldOrNewRootThenNew (ChainMachine& machine, const juce::String& when)
{
    const auto held = machine.heldRootVersion();
    EXPECT_TRUE (held == 1 || held == 2) << when << ": root " << held;
    EXPECT_EQ (failureOf ([&] { nv::updateTrustRoot (machine.installation); }), "no failure") << when;
    EXPECT_EQ (machine.heldRootVersion(), 2) << when;
}

#ifdef _WIN32
constexpr int diskFull = 112, ioError = 1117, accessDenied = 5, tooManyOpenFiles = 4;
#else
constexpr int diskFull = ENOSPC, ioError = EIO, accessDenied = EACCES, tooManyOpenFiles = EMFILE;
#endif

// An I/O error at each file-system call of a check that stores a new root, one call at a time:
// the old root or the new one stays, never neither, and the next check stores the new one.
TEST (TrustChain, AnIoErrorWhileStoringARootLeavesTheOldOrTheNew)
{
    using nv::platform::FileCall;
    using nv::platform::InjectedFault;

    const std::pair<FileCall, InjectedFault> faults[] = {
        { FileCall::makeFolder, { diskFull } }, { FileCall::open, { tooManyOpenFiles } },
        { FileCall::write, { diskFull } },      { FileCall::write, { 0, true } },
        { FileCall::sync, { ioError } },        { FileCall::replace, { accessDenied } },
    };

    // One service for every run: each stop of one waits out the connections the client keeps.
    ChainMachine machine (releaseA, { rotatedRoot2() });

    for (const auto& [call, fault] : faults)
    {
        int points = 0;

        for (int failing = 1;; ++failing, ++points)
        {
            machine.forgetStoredRoots();
            int seen = 0;
            {
                nv::platform::ScopedFileFaults injected (
                    [&, call = call, fault = fault] (FileCall made) -> std::optional<InjectedFault>
                    {
                        if (made == call && ++seen == failing)
                            return fault;

                        return std::nullopt;
                    });
                failureOf ([&] { nv::updateTrustRoot (machine.installation); });
            }

            if (seen < failing)
                break;

            expectOldOrNewRootThenNew (machine, "call " + juce::String ((int) call) + " #" + juce::String (failing));
        }

        EXPECT_GT (points, 0) << "storing a root makes calls of kind " << (int) call;
    }
}

// The same check, its process ended at each of its file-system calls in turn.
TEST (TrustChain, AKillWhileStoringARootLeavesTheOldOrTheNew)
{
    const auto program =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (NV_ROOT_WALK);
    int points = 0;
    ChainMachine machine (releaseA, { rotatedRoot2() });
    ScratchFolder rootFolder;
    const auto rootFile = rootFolder / "root-1.json";
    nv::test::writeText (rootFile, machine.installation.trustedRoot);

    for (int endAt = 1;; ++endAt)
    {
        machine.forgetStoredRoots();

        const auto walk = nv::test::runProcess ({ program.getFullPathName(), machine.state.get().getFullPathName(),
                                                  machine.installation.service.origin, rootFile.getFullPathName(),
                                                  juce::String (endAt) });

        if (walk.exitCode == 0)
            break;

        ASSERT_EQ (walk.exitCode, 9) << walk.err;
        ++points;
        expectOldOrNewRootThenNew (machine, "ended at call " + juce::String (endAt));
    }

    EXPECT_GE (points, 4) << "the folder, the temporary file's open, write and sync, and its rename";
}
} // namespace
