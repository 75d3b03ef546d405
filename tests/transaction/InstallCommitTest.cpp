// The install commit on real folders: what each kind of install leaves, and a veto that rolls
// everything back.

#include "ReleaseSigning.h"
#include "files/DestinationSafety.h"
#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/SignedRelease.h"
#include "transaction/BundleOrigins.h"
#include "transaction/InstallCommit.h"

#include "transaction/Recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
/** A plug-in folder, an installer state folder and a staging folder. */
struct Machine
{
    nv::test::ScratchFolder scratch;
    juce::File vst3 = scratch / "VST3";
    juce::File state = scratch / "state";
    juce::File staging = scratch / "stage";
    nv::InstallRoots roots { { "VST3", vst3 } };
    nv::Installation installation = nv::test::installationOf (state, vst3);
    juce::StringArray progress;

    /** Stages the release's two bundles, each holding one file that names its bundle. */
    nv::Release stage (const juce::String& edition, const juce::String& version)
    {
        for (const auto& name : { nv::productDisplayName (edition, version), nv::sharedPluginDisplayName (version) })
            nv::test::writeText (staging.getChildFile ("VST3/" + name + ".vst3/Contents/x86_64-win/binary"),
                                 "new " + name);

        return { version, juce::String::repeatedString ("ab", 32), edition, "windows-x64", "receipt of " + version };
    }

    void commit (const nv::Release& release, std::function<void()> beforeApply = {})
    {
        nv::commitInstall (
            installation, release, staging, [this] (const nv::Progress& report) { progress.add (report.line); },
            std::move (beforeApply));
    }

    juce::String remove (const juce::String& edition, std::function<void()> beforeApply = {})
    {
        return nv::commitRemoval (
            installation, edition, [this] (const nv::Progress& report) { progress.add (report.line); },
            std::move (beforeApply));
    }

    /** Writes the edition's receipt as the commit writes it. */
    void receipt (const juce::String& edition, const juce::String& text) const
    {
        state.createDirectory();
        nv::writeStateFile (nv::receiptFile (state, edition), text);
    }

    /** Every entry of the plug-in folder, hidden ones included, one level down into "Norvane". */
    juce::StringArray pluginFolder() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (vst3, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName() + " = " + bundleAt (entry.getFile()));

        for (const auto& entry : juce::RangedDirectoryIterator (vst3.getChildFile ("Norvane"), false, "*",
                                                                juce::File::findFilesAndDirectories))
            names.add ("Norvane/" + entry.getFile().getFileName() + " = " + bundleAt (entry.getFile()));

        names.sort (false);
        return names;
    }

    static juce::String bundleAt (const juce::File& bundle)
    {
        return bundle.getChildFile ("Contents/x86_64-win/binary").loadFileAsString();
    }

    /** The id of the transaction whose journal is on disk. */
    juce::String journalId() const
    {
        return juce::JSON::parse (state.getChildFile ("transaction.json"))["id"].toString();
    }

    void install (const juce::String& path, const juce::String& which) const
    {
        nv::test::writeText (vst3.getChildFile (path + "/Contents/x86_64-win/binary"), which);
    }
};

TEST (InstallCommit, FirstInstallLeavesTheBundlesTheReceiptAndTheirOriginsOnly)
{
    Machine machine;
    machine.commit (machine.stage ("Free", "1.4.0"));
    juce::StringArray stateFiles;

    for (const auto& entry :
         juce::RangedDirectoryIterator (machine.state, false, "*", juce::File::findFilesAndDirectories))
        stateFiles.add (entry.getFile().getFileName());

    stateFiles.sort (false);

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_EQ (machine.state.getChildFile ("free-release.json").loadFileAsString(), "receipt of 1.4.0");
    EXPECT_EQ (stateFiles, juce::StringArray ({ "free-release.json", "installed-bundles.json" }));
    EXPECT_EQ (machine.progress, juce::StringArray ({ "Installing / Tessary Free.vst3", "Installing / Rovenna.vst3" }));
    EXPECT_FALSE (machine.staging.getChildFile ("VST3/Rovenna.vst3").exists())
        << "on one volume the staged bundles are moved, so their files are written once";
}

TEST (InstallCommit, CopiesTheStagedBundlesFromAnotherVolume)
{
    if (nv::test::otherVolume() == juce::File())
        GTEST_SKIP() << "no second file system here";

    Machine machine;
    const nv::test::ScratchFolder elsewhere (nv::test::otherVolume());
    machine.staging = elsewhere / "stage";
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.commit (machine.stage ("Free", "1.4.0"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_EQ (machine.bundleAt (machine.staging.getChildFile ("VST3/Rovenna.vst3")), "new Rovenna")
        << "a copy leaves the staged bundle as it was";
}

TEST (InstallCommit, ReinstallReplacesTheInstalledBundles)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    machine.install ("Tessary Free.vst3/Contents/Resources/gone.txt", "a file the new bundle does not have");
    machine.commit (machine.stage ("Free", "1.4.0"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_FALSE (machine.vst3.getChildFile ("Tessary Free.vst3/Contents/Resources/gone.txt").exists());
}

TEST (InstallCommit, StableOverBetaRetiresTheSameEditionsBetaAndTheLegacyBundles)
{
    Machine machine;
    machine.install ("Tessary Premium Beta.vst3", "beta");
    machine.install ("Rovenna Beta.vst3", "shared beta");
    machine.install ("Tessary Free Beta.vst3", "other edition's beta");
    machine.install ("Norvane/Tessary Premium.vst3", "legacy");
    machine.install ("Norvane/Rovenna Beta.vst3", "legacy shared beta");
    machine.install ("Norvane/Tessary Free.vst3", "legacy of the other edition");
    machine.commit (machine.stage ("Premium", "2.0.1"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Norvane = ", "Norvane/Tessary Free.vst3 = legacy of the other edition",
                                    "Rovenna.vst3 = new Rovenna", "Tessary Free Beta.vst3 = other edition's beta",
                                    "Tessary Premium.vst3 = new Tessary Premium" }));
    EXPECT_EQ (machine.progress,
               juce::StringArray ({ "Installing / Tessary Premium.vst3", "Installing / Rovenna.vst3",
                                    "Installing / Tessary Premium Beta.vst3", "Installing / Rovenna Beta.vst3",
                                    "Installing / Tessary Premium.vst3", "Installing / Rovenna Beta.vst3" }));
}

TEST (InstallCommit, BetaRetiresNothing)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "stable");
    machine.install ("Norvane/Tessary Free.vst3", "legacy");
    machine.commit (machine.stage ("Free", "1.5.0-beta.1"));

    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Norvane = ", "Norvane/Tessary Free.vst3 = legacy",
                                    "Rovenna Beta.vst3 = new Rovenna Beta",
                                    "Tessary Free Beta.vst3 = new Tessary Free Beta", "Tessary Free.vst3 = stable" }));
}

TEST (InstallCommit, AVetoBeforeTheFirstMoveRollsEverythingBack)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Tessary Free Beta.vst3", "beta");
    nv::test::writeText (machine.state.getChildFile ("free-release.json"), "previous receipt");
    const auto before = machine.pluginFolder();
    const auto release = machine.stage ("Free", "1.4.0");
    juce::StringArray seenAtVeto;

    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       machine
                           .commit (release,
                                    [&]
                                    {
                                        seenAtVeto = machine.pluginFolder();
                                        throw nv::Failure ("Save your session and quit these audio apps first: REAPER",
                                                           nv::Failure::Kind::later);
                                    });
                   }),
               "Save your session and quit these audio apps first: REAPER");

    EXPECT_EQ (seenAtVeto.size(), before.size() + 2) << "both new copies were beside their destinations";
    EXPECT_EQ (machine.pluginFolder(), before);
    EXPECT_EQ (machine.state.getChildFile ("free-release.json").loadFileAsString(), "previous receipt");
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_TRUE (machine.progress.isEmpty());
}

/** Sets or clears the immutable flag of an open file or folder: while it is set, not even root
    can delete or rename it. False where the file system has no such flag. */
bool setImmutable (int fd, bool immutable)
{
    int flags = 0;

    if (ioctl (fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;

    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
}

/** Holds a file or folder in place for the scope, as a host or a scanner holds a file open on
    Windows: it can be neither deleted nor renamed. The flag is cleared through a descriptor, so
    it is cleared wherever the installer has moved the folder that holds it. */
class Immovable
{
public:
    explicit Immovable (const juce::File& path)
        : fd (open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC)),
          held (fd >= 0 && setImmutable (fd, true))
    {}

    ~Immovable()
    {
        release();

        if (fd >= 0)
            close (fd);
    }

    bool isHeld() const { return held; }

    void release()
    {
        if (std::exchange (held, false))
            setImmutable (fd, false);
    }

private:
    int fd;
    bool held;
    JUCE_DECLARE_NON_COPYABLE (Immovable)
};

TEST (InstallCommit, AFailedMoveRollsBackAndLeavesTheInstalledBundles)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    machine.install ("Rovenna Beta.vst3", "shared beta");
    const auto release = machine.stage ("Free", "1.4.0");
    const auto before = machine.pluginFolder();

    // The first bundle is replaced; the shared one cannot be moved aside.
    Immovable shared (machine.vst3.getChildFile ("Rovenna.vst3"));

    if (! shared.isHeld())
        GTEST_SKIP() << "this file system cannot hold a folder in place";

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (release); }),
               "Could not move Rovenna.vst3: Operation not permitted");
    shared.release();
    EXPECT_EQ (machine.pluginFolder(), before);
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_FALSE (machine.state.getChildFile ("trash").exists());
    EXPECT_EQ (machine.progress, juce::StringArray ({ "Installing / Tessary Free.vst3" }));
}

TEST (InstallCommit, ARollBackTakesOutANewBundleWholeEvenWhenPartOfItCannotBeDeleted)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    const auto release = machine.stage ("Free", "1.4.0");
    const auto before = machine.pluginFolder();
    std::optional<Immovable> undeletable;
    Immovable shared (machine.vst3.getChildFile ("Rovenna.vst3"));

    if (! shared.isHeld())
        GTEST_SKIP() << "this file system cannot hold a file in place";

    // The first new bundle goes in holding a file that cannot be deleted; the second move fails,
    // so the roll back must take the first new bundle out again.
    const auto failure = nv::test::failureOf (
        [&]
        {
            machine.commit (release,
                            [&]
                            {
                                undeletable.emplace (
                                    machine.vst3.getChildFile (".nv-new-" + machine.journalId()
                                                               + "-Tessary Free.vst3/Contents/x86_64-win/binary"));
                            });
        });
    shared.release();

    EXPECT_EQ (failure, "Could not move Rovenna.vst3: Operation not permitted");
    EXPECT_EQ (machine.pluginFolder(), before) << "no torn bundle, no leftover";
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());

    // What could not be deleted waits outside the plug-in folder, and the next recovery deletes
    // it once it can go.
    const auto trash = machine.state.getChildFile ("trash");
    EXPECT_EQ (trash.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    undeletable.reset();
    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::nothingToRecover);
    EXPECT_FALSE (trash.exists());
}

TEST (InstallCommit, AnOldBundleThatCannotBeDeletedStillInstalls)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.install ("Rovenna.vst3", "old Rovenna");
    Immovable undeletable (machine.vst3.getChildFile ("Tessary Free.vst3/Contents/x86_64-win/binary"));

    if (! undeletable.isHeld())
        GTEST_SKIP() << "this file system cannot hold a file in place";

    machine.commit (machine.stage ("Free", "1.4.0"));
    EXPECT_EQ (machine.pluginFolder(),
               juce::StringArray ({ "Rovenna.vst3 = new Rovenna", "Tessary Free.vst3 = new Tessary Free" }));
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());

    // A later install is not blocked, and its recovery deletes the old bundle once it can go.
    machine.commit (machine.stage ("Free", "1.4.0"));
    EXPECT_TRUE (machine.state.getChildFile ("trash").isDirectory());
    undeletable.release();
    machine.commit (machine.stage ("Free", "1.4.0"));
    EXPECT_FALSE (machine.state.getChildFile ("trash").exists());
}

/** A signed envelope of the release padded to exactly the largest size accepted: white space
    between its members, anything else inside a string member. */
juce::String largestEnvelope (const juce::String& edition, const juce::String& version, const juce::String& padding)
{
    const auto envelope = nv::test::releaseEnvelope (edition, version, "windows-x64",
                                                     juce::String::repeatedString ("ab", 32), nv::test::nowSeconds());
    const auto isWhiteSpace = padding.trim().isEmpty();
    const auto opened = envelope.dropLastCharacters (1) + (isWhiteSpace ? "" : ", \"padding\": \"");
    const juce::String quote (isWhiteSpace ? "" : "\"");
    const auto room = nv::maxEnvelopeBytes - (int) opened.getNumBytesAsUTF8() - quote.length() - 1;
    const auto repeats = room / (int) padding.getNumBytesAsUTF8();
    const auto padded = opened + juce::String::repeatedString (padding, repeats) + quote
                        + juce::String::repeatedString (" ", room - repeats * (int) padding.getNumBytesAsUTF8());
    return padded + "}";
}

// The previous receipt goes into the journal, escaped, and the journal has a bound that
// recovery enforces. Whatever receipt an accepted envelope makes must fit, with the most
// entries a journal holds, and come back byte for byte when the install is rolled back.
TEST (InstallCommit, TheLargestReceiptFitsTheLargestJournalAndComesBackWhole)
{
    for (const auto& padding : { juce::String ("\n"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) })
    {
        Machine machine;

        for (const auto& path :
             { "Tessary Premium Beta.vst3", "Rovenna Beta.vst3", "Norvane/Tessary Premium.vst3", "Norvane/Rovenna.vst3",
               "Norvane/Tessary Premium Beta.vst3", "Norvane/Rovenna Beta.vst3" })
            machine.install (path, "old");

        const auto receipt = machine.state.getChildFile ("premium-release.json");
        ASSERT_TRUE (machine.state.createDirectory());
        const auto envelope = largestEnvelope ("Premium", "2.0.0", padding);
        ASSERT_EQ (envelope.getNumBytesAsUTF8(), (size_t) nv::maxEnvelopeBytes);
        ASSERT_NO_THROW (nv::verifySignedRelease (envelope, "Premium", "windows-x64", nv::Expiry::ignored(),
                                                  nv::singleKeyRoot (nv::test::testPublicKey)));
        nv::writeStateFile (receipt, envelope);
        juce::MemoryBlock stored, restored;
        ASSERT_TRUE (receipt.loadFileAsData (stored));

        juce::int64 journalSize = 0;
        EXPECT_EQ (nv::test::failureOf (
                       [&]
                       {
                           machine.commit (machine.stage ("Premium", "2.0.1"),
                                           [&]
                                           {
                                               journalSize = machine.state.getChildFile ("transaction.json").getSize();
                                               throw nv::Failure ("vetoed");
                                           });
                       }),
                   "vetoed");
        EXPECT_GT (journalSize, nv::maxEnvelopeBytes) << "the journal held eight entries and the receipt";
        ASSERT_TRUE (receipt.loadFileAsData (restored));
        EXPECT_TRUE (restored == stored) << "the receipt did not come back byte for byte";
    }
}

/** One signed release in every form of envelope the installer accepts: JUCE's layout, the
    payload over several lines, characters beyond 16 bits escaped as surrogate pairs or raw, and
    other white space between the members. */
std::vector<std::pair<const char*, juce::String>> envelopeForms (const juce::String& version)
{
    const juce::DynamicObject::Ptr payload (new juce::DynamicObject());
    payload->setProperty ("product", "tessary-premium");
    payload->setProperty ("platform", "windows-x64");
    payload->setProperty ("version", version);
    payload->setProperty ("sha256", juce::String::repeatedString ("ab", 32));
    payload->setProperty ("expires", nv::test::nowSeconds() + 3600);
    payload->setProperty ("notes", juce::String (juce::CharPointer_UTF8 (
                                       "caf\xc3\xa9 \xf0\x9f\x8e\xb9 \"quoted\"\tback\\slash")));
    const auto oneLine = juce::JSON::toString (juce::var (payload.get()), true);
    const auto multiLine = juce::JSON::toString (juce::var (payload.get()), false);
    const auto raw = "{\"product\": \"tessary-premium\", \"platform\": \"windows-x64\", \"version\": \"" + version
                     + "\", \"sha256\": \"" + juce::String::repeatedString ("ab", 32)
                     + "\", \"expires\": " + juce::String (nv::test::nowSeconds() + 3600) + ", \"notes\": \""
                     + juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9")) + "\"}";

    const auto signature = [] (const juce::String& text)
    { return nv::vendor::signatureHex (nv::test::testSeed(), text); };
    const auto juceLayout = [&] (const juce::String& text)
    { return nv::vendor::signedEnvelope (text, nv::keyIdOf (nv::test::testPublicKey), signature (text)); };
    const auto byHand = [&] (const juce::String& text, const juce::String& space)
    {
        const auto escaped = text.replace ("\\", "\\\\")
                                 .replace ("\"", "\\\"")
                                 .replace ("\n", "\\n")
                                 .replace ("\t", "\\t")
                                 .replace ("\r", "\\r");
        return "{" + space + "\"payload\": \"" + escaped + "\"," + space + "\"signature\": \"" + signature (text) + "\""
               + space + "}" + space;
    };

    return { { "JUCE's layout", juceLayout (oneLine) },
             { "a payload over several lines", juceLayout (multiLine) },
             { "surrogate pairs escaped", juceLayout (raw) },
             { "raw UTF-8 and CR LF between members", byHand (raw, "\r\n\t") },
             { "several lines with lone CR between members", byHand (multiLine, "\r") } };
}

// The receipt is the envelope as it came, written as a state file, and a roll back writes it
// again from the journal. Whatever the form of an envelope the installer accepted, its receipt
// must verify when read back, both times: one that did not would read as no installation, and
// a downgrade would no longer be refused.
TEST (InstallCommit, EveryReceiptItWritesVerifiesWhenReadBack)
{
    for (const auto& [form, envelope] : envelopeForms ("2.0.0"))
    {
        Machine machine;
        const auto receipt = machine.state.getChildFile ("premium-release.json");
        // The version the receipt names, or why it does not verify.
        const auto readBack = [&]
        {
            juce::String version;
            const auto failure = nv::test::failureOf (
                [&]
                {
                    version =
                        nv::verifySignedRelease (nv::readStoredReceipt (receipt), "Premium", "windows-x64",
                                                 nv::Expiry::ignored(), nv::singleKeyRoot (nv::test::testPublicKey))
                            .version;
                });
            return version.isNotEmpty() ? version : failure;
        };

        auto release = machine.stage ("Premium", "2.0.0");
        release.signedMetadata =
            nv::verifySignedRelease (envelope, "Premium", "windows-x64", nv::Expiry::checkedAt (nv::test::nowSeconds()),
                                     nv::singleKeyRoot (nv::test::testPublicKey))
                .signedMetadata;
        machine.commit (release);
        EXPECT_EQ (readBack(), "2.0.0") << form;

        EXPECT_EQ (nv::test::failureOf (
                       [&]
                       { machine.commit (machine.stage ("Premium", "2.0.1"), [] { throw nv::Failure ("vetoed"); }); }),
                   "vetoed");
        EXPECT_EQ (readBack(), "2.0.0") << form << ", rolled back";
    }
}

// A damaged receipt that the installer cannot have written (a control character, malformed
// UTF-8) must not leave a journal that recovery cannot read.
TEST (InstallCommit, RollsBackOverADamagedReceiptItCannotJournal)
{
    for (const auto& damaged :
         { juce::String ("{\"payload\": \"\a\"}"), juce::MemoryBlock ("\xed\xa0\x80{", 4).toString() })
    {
        Machine machine;
        machine.install ("Tessary Free.vst3", "old Tessary Free");
        const auto receipt = machine.state.getChildFile ("free-release.json");
        nv::test::writeText (receipt, damaged);

        EXPECT_EQ (nv::test::failureOf (
                       [&] { machine.commit (machine.stage ("Free", "1.4.0"), [] { throw nv::Failure ("vetoed"); }); }),
                   "vetoed");
        EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Tessary Free.vst3 = old Tessary Free" }));
        EXPECT_FALSE (receipt.exists()) << "it was never a receipt, and the roll back removes it";
        EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    }
}

// A receipt that is there but cannot be read whole must not be journaled as none: a roll back
// would delete it. (A receipt that cannot be opened is one row of the fault table.)
TEST (InstallCommit, RefusesAReceiptItCannotReadBeforeWritingAJournal)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    const auto receipt = machine.state.getChildFile ("free-release.json");
    nv::test::writeText (receipt, juce::String::repeatedString ("\r\n", 65536) + "larger than any receipt");

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.4.0")); }),
               "Cannot read installer receipt: " + receipt.getFullPathName());
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Tessary Free.vst3 = old Tessary Free" }));
    EXPECT_TRUE (receipt.loadFileAsString().endsWith ("larger than any receipt"));
}

// Every state path is checked before the first change, not found to be a link only after the
// moves.
TEST (InstallCommit, RefusesALinkAtAStatePathBeforeWritingAJournal)
{
    for (const auto& name : { "free-release.json", "trash", "installed-bundles.json" })
    {
        Machine machine;
        machine.install ("Tessary Free.vst3", "old Tessary Free");
        ASSERT_TRUE (machine.state.createDirectory());
        const auto link = machine.state.getChildFile (name);
        ASSERT_EQ (symlink ((machine.scratch / "elsewhere").getFullPathName().toRawUTF8(),
                            link.getFullPathName().toRawUTF8()),
                   0);

        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.4.0")); }),
                   "A destination contains a symbolic link: " + link.getFullPathName());
        EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
        EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Tessary Free.vst3 = old Tessary Free" }));
    }
}

// No record of where bundles came from can be written over a folder: an install or a removal that
// went on would end with a journal no recovery can finish.
TEST (InstallCommit, RefusesAFolderAtTheRecordOfBundlesBeforeWritingAJournal)
{
    Machine machine;
    machine.install ("Tessary Free.vst3", "old Tessary Free");
    machine.receipt ("Free", "a receipt that does not count");
    const auto record = machine.state.getChildFile ("installed-bundles.json");
    ASSERT_TRUE (record.createDirectory());
    const auto refusal = "Cannot write installer state. A folder stands where the installer records where bundles "
                         "came from: "
                         + record.getFullPathName() + ". Remove it, then try again.";

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.4.0")); }), refusal);
    EXPECT_EQ (nv::test::failureOf ([&] { machine.remove ("Free"); }), refusal);
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Tessary Free.vst3 = old Tessary Free" }));

    ASSERT_TRUE (record.deleteRecursively());
    EXPECT_EQ (nv::test::failureOf ([&] { machine.remove ("Free"); }), "no failure");
}

TEST (InstallCommit, RefusesAMissingStagedBundleBeforeWritingAJournal)
{
    Machine machine;
    const auto release = machine.stage ("Free", "1.4.0");
    machine.staging.getChildFile ("VST3/Rovenna.vst3").deleteRecursively();

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (release); }), "Missing staged plugin.");
    EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
    EXPECT_EQ (machine.pluginFolder(), juce::StringArray());
}
/** A signed receipt as it would be installed, of the edition and version. */
juce::String signedReceipt (const juce::String& edition, const juce::String& version)
{
    return nv::test::releaseEnvelope (edition, version, "windows-x64", juce::String::repeatedString ("ab", 32), 1000);
}

/** The receipt with one hex digit of its signature changed. */
juce::String withAlteredSignature (const juce::String& receipt)
{
    const auto at = receipt.indexOf ("\"signature\"");
    const auto digit = receipt.indexOf (at + 11, "\"") + 1;
    return receipt.replaceSection (digit, 1, receipt[digit] == '0' ? "1" : "0");
}

/** A receipt of the other edition, as a case of what it tells of the shared bundles. */
struct OtherReceipt
{
    const char* name;
    /** The receipt's text; nothing for no receipt. */
    std::optional<juce::String> text;
    /** Whether the other edition may still use the bundle: Rovenna for a removal, Rovenna Beta for
        a stable install. */
    bool keeps;
    /** Whether a line says that the receipt cannot be verified. */
    bool saysWhy;
};

std::vector<OtherReceipt> otherReceipts (const juce::String& edition, const juce::String& version)
{
    const auto otherKey = juce::MemoryBlock ("another vendor key seed, 32 byte", 32);
    const auto payload =
        nv::vendor::releasePayload (edition, version, "windows-x64", juce::String::repeatedString ("ab", 32), 1000);
    // clang-format off
    return { { "none", std::nullopt, false, false },
             { "signature altered", withAlteredSignature (signedReceipt (edition, version)), true, true },
             { "signed by a key no longer trusted", nv::vendor::signedEnvelope (payload, nv::keyIdOf (nv::vendor::publicKeyHex (otherKey)), nv::vendor::signatureHex (otherKey, payload)), true, true },
             { "larger than any receipt", juce::String::repeatedString ("\r\n", 65536), true, true } };
    // clang-format on
}

// An uninstall takes each shared bundle the other edition does not use: a stable release of it
// uses Rovenna alone, having retired its beta; a beta stands beside the stable release before it
// (here Tessary Premium), which still uses Rovenna; and a receipt that is there but does not
// verify may belong to an installed edition that uses either.
TEST (InstallCommit, RemovalTakesTheSharedBundlesTheOtherEditionDoesNotUse)
{
    auto rows = otherReceipts ("Premium", "2.0.1");
    rows.push_back ({ "verified stable", signedReceipt ("Premium", "2.0.1"), true, false });
    rows.push_back ({ "verified beta", signedReceipt ("Premium", "2.1.0-beta.1"), true, false });

    for (const auto& row : rows)
    {
        Machine machine;
        machine.install ("Tessary Free.vst3", "Free");
        machine.install ("Rovenna.vst3", "shared");
        machine.install ("Rovenna Beta.vst3", "shared beta");
        machine.install ("Tessary Premium.vst3", "Premium");
        machine.receipt ("Free", signedReceipt ("Free", "1.4.0"));
        const auto otherIsBeta = juce::String (row.name) == "verified beta";

        if (row.text.has_value())
            nv::test::writeText (nv::receiptFile (machine.state, "Premium"), *row.text);

        EXPECT_EQ (machine.remove ("Free"), "1.4.0") << row.name;
        EXPECT_EQ (machine.vst3.getChildFile ("Rovenna.vst3").exists(), row.keeps) << row.name;
        EXPECT_EQ (machine.vst3.getChildFile ("Rovenna Beta.vst3").exists(), row.saysWhy || otherIsBeta) << row.name;
        EXPECT_FALSE (machine.vst3.getChildFile ("Tessary Free.vst3").exists()) << row.name;
        EXPECT_EQ (machine.progress.contains ("Keeping Rovenna and Rovenna Beta: the Premium receipt cannot be "
                                              "verified, and Tessary Premium may still need them."),
                   row.saysWhy)
            << row.name;
    }
}

// What an edition installed stays removable when its receipt no longer counts (damaged, or signed
// by a key a new root dropped): the removal goes by the receipt being there.
TEST (InstallCommit, RemovesAnEditionWhoseReceiptNoLongerCounts)
{
    for (const auto& row : otherReceipts ("Free", "1.4.0"))
    {
        // A receipt that cannot be read whole cannot be journaled either: the commit refuses it
        // by its path, as RefusesAReceiptItCannotReadBeforeWritingAJournal shows.
        if (! row.text.has_value() || row.text->length() > nv::maxEnvelopeBytes)
            continue;

        Machine machine;
        machine.install ("Tessary Free.vst3", "Free");
        machine.install ("Rovenna.vst3", "shared");
        nv::test::writeText (nv::receiptFile (machine.state, "Free"), *row.text);

        EXPECT_EQ (machine.remove ("Free"), "") << row.name;
        EXPECT_EQ (machine.pluginFolder(), juce::StringArray()) << row.name;
        EXPECT_FALSE (nv::receiptFile (machine.state, "Free").exists()) << row.name;
    }
}

// A receipt of the other edition that is there but does not verify hides which Rovenna that
// edition needs: an install beside it is refused with nothing changed, and says how to repair
// that edition. The edition's own such receipt counts as none, so that its repair writes one
// that counts.
TEST (InstallCommit, AReceiptThatNoLongerCountsBlocksTheOtherEditionUntilItsRepair)
{
    for (const auto& row : otherReceipts ("Premium", "2.0.1"))
    {
        // A receipt that cannot be read whole cannot be journaled either: the commit refuses it
        // by its path, as RefusesAReceiptItCannotReadBeforeWritingAJournal shows.
        if (! row.text.has_value() || row.text->length() > nv::maxEnvelopeBytes)
            continue;

        Machine machine;
        machine.install ("Rovenna.vst3", "Premium's shared");
        nv::test::writeText (nv::receiptFile (machine.state, "Premium"), *row.text);

        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.4.0")); }),
                   "The Tessary Premium receipt does not count, so the Rovenna it needs cannot be told. Repair Premium "
                   "first: choose Premium and click \"Install / Update\", or run norvane-installer-cli install "
                   "Premium --repair.")
            << row.name;
        EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Rovenna.vst3 = Premium's shared" })) << row.name;

        const auto repair = machine.stage ("Premium", "2.0.1");
        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (repair); }), "no failure") << row.name;
        EXPECT_EQ (nv::readStoredReceipt (nv::receiptFile (machine.state, "Premium")), repair.signedMetadata)
            << row.name;
    }
}

// A rotation that drops the key both receipts were signed by leaves neither counting: the edition
// whose release is not older than the version the other's payload claims is repaired first, then
// the other as the receipts say. Neither waits for the other for ever.
TEST (InstallCommit, OfTwoReceiptsThatNoLongerCountTheNewerIsRepairedFirst)
{
    const auto untrusted = [] (const juce::String& edition, const juce::String& version)
    { return *otherReceipts (edition, version)[2].text; };
    Machine machine;
    machine.install ("Rovenna.vst3", "Premium's shared");
    nv::test::writeText (nv::receiptFile (machine.state, "Free"), untrusted ("Free", "1.4.0"));
    nv::test::writeText (nv::receiptFile (machine.state, "Premium"), untrusted ("Premium", "2.0.1"));

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.4.0")); }),
               nv::unrepairedOtherEditionMessage ("Premium"));
    auto repair = machine.stage ("Premium", "2.0.1");
    repair.signedMetadata = signedReceipt ("Premium", "2.0.1");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (repair); }), "no failure");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.3.0")); }),
               "The other edition uses a newer shared Rovenna. Downgrade blocked.");
    auto older = machine.stage ("Free", "1.4.0");
    older.signedMetadata = signedReceipt ("Free", "1.4.0");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (older); }), "no failure")
        << "a repair of what the receipt names keeps Premium's newer Rovenna";
    EXPECT_EQ (nv::originOf (nv::readBundleOrigins (machine.state), "VST3", "Rovenna.vst3")->edition, "Premium");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "2.0.1")); }), "no failure");
}

// The older edition's receipt that no longer counts holds back only the releases older than the
// version it claims: the newer edition, whose Rovenna is newer than anything that claim needs,
// never waits for the older one's repair. That repair, of the release the receipt names, keeps
// the newer edition's Rovenna in place, and makes the receipt count again.
TEST (InstallCommit, AnOlderReceiptThatNoLongerCountsHoldsBackOnlyOlderReleases)
{
    Machine machine;
    machine.install ("Rovenna.vst3", "Premium's shared");
    nv::test::writeText (nv::receiptFile (machine.state, "Free"),
                         withAlteredSignature (signedReceipt ("Free", "1.4.0")));
    machine.receipt ("Premium", signedReceipt ("Premium", "2.0.1"));

    for (const auto& version : { "2.0.1", "2.1.0" })
    {
        auto release = machine.stage ("Premium", version);
        release.signedMetadata = signedReceipt ("Premium", version);
        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (release); }), "no failure") << version;
    }

    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Premium", "1.3.0")); }),
               "A newer edition is already installed. Downgrades are blocked.");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", "1.3.0")); }),
               "The other edition uses a newer shared Rovenna. Downgrade blocked.");

    auto repair = machine.stage ("Free", "1.4.0");
    repair.signedMetadata = signedReceipt ("Free", "1.4.0");
    EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (repair); }), "no failure");
    EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), "1.4.0");
    juce::StringArray origins;

    for (const auto& origin : nv::readBundleOrigins (machine.state))
        origins.add (origin.bundle + " " + origin.edition + " " + origin.version);

    EXPECT_EQ (origins.joinIntoString (", "),
               "Tessary Premium.vst3 Premium 2.1.0, Rovenna.vst3 Premium 2.1.0, Tessary Free.vst3 Free 1.4.0");

    Machine beside;
    nv::test::writeText (nv::receiptFile (beside.state, "Free"),
                         withAlteredSignature (signedReceipt ("Free", "1.4.0")));
    EXPECT_EQ (nv::test::failureOf ([&] { beside.commit (beside.stage ("Premium", "1.3.0")); }),
               nv::unrepairedOtherEditionMessage ("Free"))
        << "older than the claim";
}

// A repair beside the newer edition keeps that edition's Rovenna, so it goes on only while that
// Rovenna is there: its own older one would be a downgrade. A receipt whose version cannot be read
// counts as none: any release repairs what it installed.
TEST (InstallCommit, ARepairBesideTheNewerEditionGoesOnOnlyWhileItsRovennaIsThere)
{
    const auto signedStage = [] (Machine& machine, const juce::String& edition, const juce::String& version)
    {
        auto release = machine.stage (edition, version);
        release.signedMetadata = signedReceipt (edition, version);
        return release;
    };

    {
        Machine machine;
        machine.commit (signedStage (machine, "Free", "1.4.0"));
        machine.commit (signedStage (machine, "Premium", "2.0.1"));
        ASSERT_TRUE (machine.vst3.getChildFile ("Rovenna.vst3").deleteRecursively());

        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (signedStage (machine, "Free", "1.4.0")); }),
                   "The other edition uses a newer shared Rovenna. Downgrade blocked.");
        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (signedStage (machine, "Premium", "2.0.1")); }),
                   "no failure");
        EXPECT_TRUE (machine.vst3.getChildFile ("Rovenna.vst3").isDirectory());
    }
    {
        Machine machine;
        machine.commit (signedStage (machine, "Free", "1.4.0"));
        machine.commit (signedStage (machine, "Premium", "2.0.1"));
        const auto receipt = nv::receiptFile (machine.state, "Free");
        nv::test::writeText (receipt, receipt.loadFileAsString() + "x");

        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (signedStage (machine, "Free", "1.4.0")); }),
                   "no failure");
        EXPECT_EQ (nv::readInstalledRelease (machine.installation, "Free"), "1.4.0");
        EXPECT_EQ (nv::originOf (nv::readBundleOrigins (machine.state), "VST3", "Rovenna.vst3")->edition, "Premium");
        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (signedStage (machine, "Premium", "2.1.0")); }),
                   "no failure");
    }
}

// A stable release retires the shared beta only when the other edition's receipt shows no use of
// it: a beta of the other edition still needs it, and so may one whose receipt no longer counts,
// beside which the edition's own such receipt lets its repair go first.
TEST (InstallCommit, StableReleaseKeepsTheSharedBetaWhileTheOtherEditionUsesIt)
{
    const auto untrusted = [] (const juce::String& edition, const juce::String& version)
    { return *otherReceipts (edition, version)[2].text; };
    const std::vector<OtherReceipt> rows {
        { "none", std::nullopt, false, false },
        { "a verified beta", signedReceipt ("Premium", "1.5.0-beta.1"), true, false },
        { "a verified stable release", signedReceipt ("Premium", "1.4.0"), false, false },
        { "a beta that no longer counts", untrusted ("Premium", "1.5.0-beta.1"), true, false },
    };

    for (const auto& row : rows)
    {
        Machine machine;
        machine.install ("Tessary Premium Beta.vst3", "Premium beta");
        machine.install ("Rovenna Beta.vst3", "shared beta");
        machine.install ("Tessary Free Beta.vst3", "Free beta");

        if (row.text.has_value())
            nv::test::writeText (nv::receiptFile (machine.state, "Premium"), *row.text);

        if (nv::sharedPluginUseOf (machine.installation, "Premium") == nv::SharedPluginUse::unknown)
            nv::test::writeText (nv::receiptFile (machine.state, "Free"), untrusted ("Free", "1.5.0-beta.1"));

        machine.commit (machine.stage ("Free", "1.5.1"));
        EXPECT_EQ (machine.vst3.getChildFile ("Rovenna Beta.vst3").exists(), row.keeps) << row.name;
        EXPECT_FALSE (machine.vst3.getChildFile ("Tessary Free Beta.vst3").exists()) << row.name;
    }
}

// The record of where each bundle came from follows every commit. Removing the edition that put in
// the newer shared Rovenna keeps it for the other edition, whose receipt names an older release:
// the removal says so, and the record still names the removed release until the other edition's
// next install puts back its own.
TEST (InstallCommit, RecordsWhereEachBundleCameFromAndWhatARemovalKeeps)
{
    Machine machine;
    const auto install = [&] (const juce::String& edition, const juce::String& version)
    {
        auto release = machine.stage (edition, version);
        release.signedMetadata = signedReceipt (edition, version);
        machine.commit (release);
    };
    const auto origins = [&]
    {
        juce::StringArray lines;

        for (const auto& origin : nv::readBundleOrigins (machine.state))
            lines.add (origin.bundle + " " + origin.edition + " " + origin.version);

        return lines;
    };

    install ("Free", "1.4.0");
    install ("Premium", "2.0.0");
    EXPECT_EQ (origins(), juce::StringArray ({ "Tessary Free.vst3 Free 1.4.0", "Tessary Premium.vst3 Premium 2.0.0",
                                               "Rovenna.vst3 Premium 2.0.0" }));

    machine.remove ("Premium");
    EXPECT_EQ (origins(), juce::StringArray ({ "Tessary Free.vst3 Free 1.4.0", "Rovenna.vst3 Premium 2.0.0" }));
    EXPECT_TRUE (machine.progress.contains ("Keeping Rovenna for Tessary Free. It came from Tessary Premium 2.0.0; "
                                            "installing Free again puts back its own."))
        << machine.progress.joinIntoString ("\n");

    install ("Free", "1.4.0");
    EXPECT_EQ (origins(), juce::StringArray ({ "Tessary Free.vst3 Free 1.4.0", "Rovenna.vst3 Free 1.4.0" }));

    // A bundle someone took out by hand leaves the record with its edition's removal all the same.
    install ("Free", "1.5.0-beta.1");
    ASSERT_TRUE (machine.vst3.getChildFile ("Tessary Free Beta.vst3").deleteRecursively());
    machine.remove ("Free");
    EXPECT_EQ (origins(), juce::StringArray());
    EXPECT_EQ (machine.pluginFolder(), juce::StringArray());
}

// Beside the other edition's beta, a removal keeps both shared bundles, and says which of them came
// with the release removed: only a beta's own Rovenna Beta comes back with its next install.
TEST (InstallCommit, ARemovalBesideABetaSaysWhichSharedBundleCameWithIt)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> installs;
        const char* said;
    };
    const std::vector<Row> rows {
        { "two betas",
          { { "Free", "2.1.0-beta.1" }, { "Premium", "2.2.0-beta.1" } },
          "Keeping Rovenna Beta for Tessary Free. It came from Tessary Premium 2.2.0-beta.1; installing Free again "
          "puts back its own." },
        { "a beta beside its stable release",
          { { "Free", "1.4.0" }, { "Free", "1.5.0-beta.1" }, { "Premium", "2.0.1" } },
          "Keeping Rovenna for Tessary Free. It came from Tessary Premium 2.0.1." },
    };

    for (const auto& row : rows)
    {
        Machine machine;

        for (const auto& [edition, version] : row.installs)
        {
            auto release = machine.stage (edition, version);
            release.signedMetadata = signedReceipt (edition, version);
            machine.commit (release);
        }

        machine.progress.clear();
        machine.remove ("Premium");
        juce::StringArray kept;

        for (const auto& line : machine.progress)
            if (line.startsWith ("Keeping "))
                kept.add (line);

        EXPECT_EQ (kept, juce::StringArray (row.said)) << row.name;
    }
}

// The commit decides on the receipts under the installer lock, where no other installer can
// change them: whatever was checked before it, a downgrade is refused there with nothing changed.
TEST (InstallCommit, RefusesADowngradeByTheReceiptsItFindsUnderTheLock)
{
    // clang-format off
    const struct
    {
        const char* edition; const char* installed; const char* release; const char* outcome;
    } rows[] = {
        { "Free", "1.4.0", "1.3.9", "A newer edition is already installed. Downgrades are blocked." },
        { "Premium", "2.0.1", "1.4.0", "The other edition uses a newer shared Rovenna. Downgrade blocked." },
        { "Premium", "1.4.0", "1.4.0", "no failure" },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        Machine machine;
        machine.install ("Rovenna.vst3", "shared");
        machine.receipt (row.edition, signedReceipt (row.edition, row.installed));

        EXPECT_EQ (nv::test::failureOf ([&] { machine.commit (machine.stage ("Free", row.release)); }), row.outcome);

        if (juce::String (row.outcome) != "no failure")
        {
            EXPECT_EQ (machine.pluginFolder(), juce::StringArray ({ "Rovenna.vst3 = shared" }));
            EXPECT_FALSE (machine.state.getChildFile ("transaction.json").exists());
        }
    }
}

// An envelope may carry members its signature does not cover, up to its size bound, and the
// receipt keeps them. The journal must carry any such receipt back within its own bound, or
// every later transaction of the edition would fail before it began.
TEST (InstallCommit, JournalsTheLargestReceiptWhateverItsBytes)
{
    // clang-format off
    const std::vector<std::pair<const char*, juce::String>> paddings {
        { "DEL", juce::String::charToString (0x7f) },
        { "two-byte UTF-8", juce::String::charToString (0xe9) },
        { "four-byte UTF-8", juce::String::charToString (0x1f3b9) },
        { "escaped backslashes", "\\\\" },
        { "escaped quotes", "\\\"" },
        { "line feeds between members", "\n" },
    };
    // clang-format on

    for (const auto& [bytes, padding] : paddings)
    {
        const auto envelope = largestEnvelope ("Premium", "2.0.0", padding);
        ASSERT_EQ (envelope.getNumBytesAsUTF8(), (size_t) nv::maxEnvelopeBytes) << bytes;
        const auto installed = nv::verifySignedRelease (envelope, "Premium", "windows-x64", nv::Expiry::ignored(),
                                                        nv::singleKeyRoot (nv::test::testPublicKey));

        for (const juce::String step : { "update", "repair", "uninstall" })
        {
            Machine machine;
            machine.install ("Tessary Premium.vst3", "Premium");
            machine.install ("Rovenna.vst3", "shared");
            machine.receipt ("Premium", installed.signedMetadata);
            const auto stored = nv::readStoredReceipt (nv::receiptFile (machine.state, "Premium"));
            const auto run = [&] (std::function<void()> beforeApply)
            {
                if (step == "uninstall")
                    machine.remove ("Premium", std::move (beforeApply));
                else
                    machine.commit (machine.stage ("Premium", step == "update" ? "2.0.1" : "2.0.0"),
                                    std::move (beforeApply));
            };

            EXPECT_EQ (nv::test::failureOf ([&] { run ([] { throw nv::Failure ("vetoed"); }); }), "vetoed")
                << bytes << ", " << step;
            EXPECT_EQ (nv::readStoredReceipt (nv::receiptFile (machine.state, "Premium")), stored)
                << bytes << ", " << step << ": the roll back restores the receipt byte for byte";
            EXPECT_EQ (nv::test::failureOf ([&] { run ({}); }), "no failure") << bytes << ", " << step;
        }
    }
}
} // namespace
