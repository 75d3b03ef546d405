// Recovery of an interrupted transaction on real folders: the decision table, the journal's
// acceptance rules, the receipt, and a journal written by hand in the journal's format.

#include "files/DestinationSafety.h"
#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "transaction/BundleOrigins.h"
#include "transaction/InstallerLock.h"
#include "transaction/Journal.h"
#include "transaction/Recovery.h"
#include "transaction/StagingFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <future>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace
{
// Sets up the disk as an interrupted install could leave it, runs recovery and checks what
// remains. Each test builds a scratch machine, writes bundles whose one file tells them apart,
// usually adds a journal, and calls recovery with the state folder and the format roots. One table
// crosses the journal's facts with what is on the disk; another feeds journals that recovery has
// to accept or refuse. This id links the parts: backups and new copies are named from it, so a
// journal has to carry the same id to reach them.
const juce::String id = "0123456789abcdef0123456789abcdef";

/** A plug-in folder and an installer state folder. */
struct Machine
{
    // Declared first because the folders below are built from it, and members are initialised in
    // the order of their declaration.
    nv::test::ScratchFolder scratch;
    juce::File vst3 = scratch / "VST3";
    juce::File state = scratch / "state";
    nv::InstallRoots roots { { "VST3", vst3 } };

    juce::File journal() const { return state.getChildFile (nv::journalFileName); }
    juce::File receipt() const { return state.getChildFile ("premium-release.json"); }

    void writeJournal (const juce::String& text) const { nv::test::writeText (journal(), text); }

    /** A journal of this machine's id, with the entries given as JSON text. */
    void writeJournal (bool committed, const juce::String& entries, const juce::String& previousReceipt = {}) const
    {
        // The receipt goes through the JSON writer, which quotes and escapes it, so a receipt that
        // is itself JSON fits inside the journal. The entries are pasted in unchanged and must
        // already be comma-separated JSON objects.
        writeJournal ("{\"id\": \"" + id + "\", \"committed\": " + (committed ? "true" : "false")
                      + ", \"edition\": \"Premium\", \"previousReceipt\": " + juce::JSON::toString (previousReceipt)
                      + ", \"entries\": [" + entries + "]}");
    }
};

/** A bundle folder whose one file says which bundle it is. */
void writeBundle (const juce::File& bundle, const juce::String& which)
{
    nv::test::writeText (bundle.getChildFile ("Contents/x86_64-win/binary"), which);
}

/** Which bundle a folder holds, or "absent". */
juce::String bundleAt (const juce::File& bundle)
{
    // A folder that exists without the inner file gives an empty text, not "absent", so a
    // half-removed bundle cannot pass for a removed one.
    return bundle.exists() ? bundle.getChildFile ("Contents/x86_64-win/binary").loadFileAsString() : "absent";
}

struct DecisionCase
{
    // The row builder below fills these by position, so both lists must keep the same order. Six
    // neighbouring values of one type would let a swap compile unnoticed.
    bool committed, backup, destination, newCopy, existed, retire;
    const char* expected;
};

/** A row whose facts are named by words, each of: committed (the journal says so), backup,
    destination, newCopy (each on the disk), existed and retire (the entry says so). What is not
    named is false. */
DecisionCase when (const juce::String& facts, const char* expected)
{
    const auto words = juce::StringArray::fromTokens (facts, false);

    // A misspelled fact would otherwise count as false, and the row would quietly test a different
    // case.
    for (const auto& word : words)
        if (! juce::StringArray { "committed", "backup", "destination", "newCopy", "existed", "retire" }.contains (
                word))
            throw std::invalid_argument ("no such fact: " + word.toStdString());

    return { words.contains ("committed"),
             words.contains ("backup"),
             words.contains ("destination"),
             words.contains ("newCopy"),
             words.contains ("existed"),
             words.contains ("retire"),
             expected };
}

std::ostream& operator<< (std::ostream& out, const DecisionCase& row)
{
    // Test output shows a row through this operator, as words in place of raw bytes: "backup
    // destination existed" prints as open_backup_destination_existed. The expected result is not
    // part of it.
    return out << (row.committed ? "committed" : "open") << (row.backup ? "_backup" : "")
               << (row.destination ? "_destination" : "") << (row.newCopy ? "_newCopy" : "")
               << (row.existed ? "_existed" : "") << (row.retire ? "_retire" : "");
}

class Decision : public testing::TestWithParam<DecisionCase>
{
};

// Serves twice: as the message recovery must fail with, and in the table as the mark of a row
// where it must stop. The other expected values name what stands at the destination afterwards.
const char* const occupied = "Update destination is occupied: Rovenna.vst3";

// The backup holds the old bundle, the destination the new one, the new copy a copy of it.
TEST_P (Decision, LeavesTheDestinationOnOneSideAndNothingElse)
{
    const auto& row = GetParam();
    Machine machine;
    const auto destination = machine.vst3.getChildFile ("Rovenna.vst3");

    // The disk is built from three of the facts; the remaining three go into the journal. They may
    // disagree, as in "destination newCopy existed" without a backup, where the commit had not yet
    // touched the old bundle.
    if (row.backup)
        writeBundle (nv::backupOf (destination, id), "old");

    if (row.destination)
        writeBundle (destination, "new");

    if (row.newCopy)
        writeBundle (nv::newCopyOf (destination, id), "copy");

    // The retire key is left out when it is false, so most rows also check that an entry without
    // it is read as not retired.
    machine.writeJournal (row.committed, "{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"existed\": "
                                             + juce::String (row.existed ? "true" : "false")
                                             + (row.retire ? ", \"retire\": true}" : "}"));

    // Stays empty when recovery throws, so the comparison further down then fails instead of
    // reading a value that was never set.
    std::optional<nv::RecoveryOutcome> outcome;
    EXPECT_EQ (nv::test::failureOf ([&] { outcome = nv::recoverWhileLocked (machine.state, machine.roots); }),
               juce::String (row.expected) == occupied ? occupied : "no failure");

    if (juce::String (row.expected) == occupied)
    {
        // The backup carries the transaction's id, so the commit made it; what stands at the
        // destination is someone else's. Nothing is touched, and the journal stays.
        EXPECT_EQ (bundleAt (nv::backupOf (destination, id)), "old");
        EXPECT_EQ (bundleAt (destination), "new");
        EXPECT_TRUE (machine.journal().existsAsFile());
        return;
    }

    // The outcome follows the journal's committed flag alone. Even a row with nothing on the disk
    // counts as rolled back or finished, because a journal was there to settle.
    EXPECT_EQ (outcome, row.committed ? nv::RecoveryOutcome::finished : nv::RecoveryOutcome::rolledBack);
    EXPECT_EQ (bundleAt (destination), juce::String (row.expected));
    // Counting all children finds leftovers whatever they are called. With "backup destination
    // existed" two bundles stand here before recovery and one, the old bundle, after it.
    EXPECT_EQ (machine.vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
               juce::String (row.expected) == "absent" ? 0 : 1)
        << "a backup or a new copy was left";
    EXPECT_FALSE (machine.journal().exists());
    EXPECT_FALSE (machine.state.getChildFile ("trash").exists()) << "what was taken out was not deleted";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, Decision,
    testing::Values (
        // committed: backups and new copies go, the destination stays as it is.
        when ("committed backup destination newCopy existed", "new"), when ("committed backup destination newCopy", "new"),
        when ("committed backup destination existed", "new"), when ("committed backup destination", "new"),
        when ("committed backup newCopy existed", "absent"), when ("committed backup newCopy", "absent"),
        when ("committed backup existed", "absent"), when ("committed backup", "absent"),
        when ("committed destination newCopy existed", "new"), when ("committed destination newCopy", "new"),
        when ("committed destination existed", "new"), when ("committed destination", "new"),
        when ("committed newCopy existed", "absent"), when ("committed newCopy", "absent"),
        when ("committed existed", "absent"), when ("committed", "absent"),
        // not committed: a backup goes back in place. A destination beside it is the new bundle,
        // unless its new copy is still there or the entry retires it: then it is not this
        // transaction's, and recovery stops.
        when ("backup destination newCopy existed", occupied), when ("backup destination newCopy", occupied),
        when ("backup destination existed retire", occupied), when ("backup existed retire", "old"),
        when ("backup destination existed", "old"), when ("backup destination", "old"),
        when ("backup newCopy existed", "old"), when ("backup newCopy", "old"),
        when ("backup existed", "old"), when ("backup", "old"),
        // not committed, no backup: only a bundle this transaction added is removed.
        when ("destination newCopy existed", "new"), when ("destination newCopy", "new"),
        when ("destination existed", "new"), when ("destination", "absent"),
        when ("newCopy existed", "absent"), when ("newCopy", "absent"),
        when ("existed", "absent"), when ("", "absent")));

TEST (Recovery, WithoutAJournalTouchesNothing)
{
    Machine machine;
    // A backup under a proper transaction name is still no reason to act: without a journal
    // nothing says which way to settle it.
    writeBundle (nv::backupOf (machine.vst3.getChildFile ("Rovenna.vst3"), id), "old");
    // clang-format on

    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::nothingToRecover);
    EXPECT_EQ (bundleAt (nv::backupOf (machine.vst3.getChildFile ("Rovenna.vst3"), id)), "old");
}

// An older installer tested a folder's write access with a named file, which a kill left behind
// where hosts scan, and a kill while a state file is written leaves its unfinished next content.
// Recovery takes those away, journal or not, and nothing else.
TEST (Recovery, RemovesTheWriteProbesOfOlderInstallersAndUnfinishedStateFilesAndNothingElse)
{
    Machine machine;
    // The probe name is the prefix followed by a full 32-digit id; the two names kept below each
    // break that form in one way.
    const auto probe = ".nv-probe-" + id;
    const auto unfinished = nv::stateFileTemporaryPrefix + id;
    nv::test::writeText (machine.vst3.getChildFile (probe), "");
    nv::test::writeText (machine.state.getChildFile (probe), "");
    nv::test::writeText (machine.state.getChildFile (unfinished), "{\"half");
    // The prefix matches but the rest is no id, so this file may belong to someone else.
    nv::test::writeText (machine.vst3.getChildFile (".nv-probe-not-a-probe"), "kept");
    // Starts with a complete probe name, yet goes on after the id and is a folder. A match on the
    // beginning alone would delete a bundle.
    writeBundle (machine.vst3.getChildFile (probe + ".vst3"), "kept");

    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::nothingToRecover);
    EXPECT_FALSE (machine.vst3.getChildFile (probe).exists());
    EXPECT_FALSE (machine.state.getChildFile (probe).exists());
    EXPECT_FALSE (machine.state.getChildFile (unfinished).exists());
    EXPECT_TRUE (machine.vst3.getChildFile (".nv-probe-not-a-probe").existsAsFile());
    EXPECT_EQ (bundleAt (machine.vst3.getChildFile (probe + ".vst3")), "kept");
}

// A staging folder lives for one run. Recovery deletes those whose run is gone, and never one
// that a running install owns.
TEST (Recovery, RemovesTheStagingFoldersNoRunningInstallOwns)
{
    Machine machine;
    const auto abandoned = machine.state.getChildFile ("stage-" + id);
    writeBundle (abandoned.getChildFile ("VST3/Rovenna.vst3"), "staged by a run that was killed");
    // Shares the prefix of a staging folder but has no id after it, so recovery must not claim it.
    writeBundle (machine.state.getChildFile ("stage-not-an-id/VST3/Rovenna.vst3"), "kept");
    // Lives until the end of the test, so recovery meets a folder that is still owned. Were it a
    // temporary, its ownership would be over before recovery ran.
    const nv::StagingFolder owned (machine.state);
    writeBundle (owned.get().getChildFile ("VST3/Rovenna.vst3"), "staged by a running install");

    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::nothingToRecover);
    EXPECT_FALSE (abandoned.exists());
    EXPECT_EQ (bundleAt (owned.get().getChildFile ("VST3/Rovenna.vst3")), "staged by a running install");
    EXPECT_EQ (bundleAt (machine.state.getChildFile ("stage-not-an-id/VST3/Rovenna.vst3")), "kept");
}

TEST (Recovery, RollBackRestoresThePreviousReceiptOrRemovesTheNewOne)
{
    Machine machine;
    nv::test::writeText (machine.receipt(), "new receipt");
    // No entries, so the receipt is the only thing there is to roll back.
    machine.writeJournal (false, "", "previous receipt");
    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::rolledBack);
    EXPECT_EQ (machine.receipt().loadFileAsString(), "previous receipt");

    // Recovery removes a journal it has settled, so each step writes its own. This one names no
    // previous receipt; the receipt restored by the step before is still on the disk and has to
    // go.
    machine.writeJournal (false, "");
    nv::recoverWhileLocked (machine.state, machine.roots);
    EXPECT_FALSE (machine.receipt().exists());

    nv::test::writeText (machine.receipt(), "new receipt");
    // The journal still carries the old receipt, but a committed transaction keeps the new one.
    machine.writeJournal (true, "", "previous receipt");
    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::finished);
    EXPECT_EQ (machine.receipt().loadFileAsString(), "new receipt");
}

TEST (Recovery, RollsBackAJournalWrittenByHand)
{
    Machine machine;
    const auto main = machine.vst3.getChildFile ("Tessary Premium.vst3");
    const auto shared = machine.vst3.getChildFile ("Rovenna.vst3");
    const auto beta = machine.vst3.getChildFile ("Tessary Premium Beta.vst3");
    const auto legacy = machine.vst3.getChildFile ("Norvane/Tessary Premium.vst3");

    // The commit had moved the main bundle in, added the shared one, and moved both retired
    // bundles aside, but had not committed.
    writeBundle (nv::backupOf (main, id), "old main");
    // The main bundle has a backup beside it and no new copy, so what stands here counts as the
    // transaction's own and gives way to the backup.
    writeBundle (main, "new main");
    // Without a backup this counts as added by the transaction, and rolling back removes it.
    writeBundle (shared, "new shared");
    writeBundle (nv::backupOf (beta, id), "beta");
    writeBundle (nv::backupOf (legacy, id), "legacy");
    nv::test::writeText (machine.receipt(), "new receipt");
    // Asserted, since without the journal recovery would do nothing and the checks below would
    // fail for a misleading reason.
    ASSERT_TRUE (juce::File (NV_TEST_DATA "/transaction.json").copyFileTo (machine.journal()));

    EXPECT_EQ (nv::recoverWhileLocked (machine.state, machine.roots), nv::RecoveryOutcome::rolledBack);
    EXPECT_EQ (bundleAt (main), "old main");
    EXPECT_EQ (bundleAt (shared), "absent");
    EXPECT_EQ (bundleAt (beta), "beta");
    EXPECT_EQ (bundleAt (legacy), "legacy");
    // The receipt is itself JSON text held as a string in the journal, and has to come back
    // character for character.
    EXPECT_EQ (machine.receipt().loadFileAsString(), "{\"payload\": \"previous\"}");
    EXPECT_FALSE (machine.journal().exists());
}

/** The record of origins, a line each: bundle, edition and version. */
juce::String originsIn (const juce::File& state)
{
    juce::StringArray lines;

    for (const auto& origin : nv::readBundleOrigins (state))
        lines.add (origin.bundle + " " + origin.edition + " " + origin.version);

    return lines.joinIntoString ("\n");
}

// Where bundles came from changes with the side a transaction ends on, and only then: a finished
// transaction records the release of each bundle it put in place and forgets each it took away
// (a legacy bundle is another than the one of its name in the format's folder), the same again
// when a recovery runs twice; a journal of an earlier installer, which names no version, leaves its
// bundles' origins unknown; a roll back changes nothing.
TEST (Recovery, RecordsWhereTheBundlesOfAFinishedTransactionCameFrom)
{
    struct Row
    {
        const char* name;
        bool committed;
        const char* versionMember;
        juce::StringArray expected;
    };
    const juce::StringArray before { "Tessary Free.vst3 Free 1.4.0", "Rovenna.vst3 Free 1.4.0",
                                     "Tessary Premium Beta.vst3 Premium 2.1.0-beta.1" };
    const std::vector<Row> rows {
        { "finished",
          true,
          ", \"version\": \"2.0.1\"",
          { "Tessary Free.vst3 Free 1.4.0", "Tessary Premium.vst3 Premium 2.0.1", "Rovenna.vst3 Premium 2.0.1" } },
        { "finished, of an earlier installer", true, "", { "Tessary Free.vst3 Free 1.4.0" } },
        { "finished, its version not one", true, ", \"version\": \"2.0\"", { "Tessary Free.vst3 Free 1.4.0" } },
        { "rolled back", false, ", \"version\": \"2.0.1\"", before },
    };

    for (const auto& row : rows)
    {
        Machine machine;
        machine.state.createDirectory();
        nv::Journal earlier { id, true, "Free", {}, {}, {} };

        for (const auto& bundle : { "Tessary Free.vst3", "Rovenna.vst3" })
            earlier.entries.push_back ({ "VST3", bundle });

        earlier.version = "1.4.0";
        nv::recordBundleOrigins (machine.state, earlier);
        nv::recordBundleOrigins (machine.state, { id,
                                                  true,
                                                  "Premium",
                                                  {},
                                                  { { "VST3", "Tessary Premium Beta.vst3" } },
                                                  "2.1.0-beta.1" });
        ASSERT_EQ (originsIn (machine.state), before.joinIntoString ("\n"));

        for (int run = 0; run < 2; ++run)
        {
            machine.writeJournal ("{\"id\": \"" + id + "\", \"committed\": " + (row.committed ? "true" : "false")
                                  + ", \"edition\": \"Premium\", \"previousReceipt\": \"\", \"entries\": ["
                                    "{\"format\": \"VST3\", \"bundle\": \"Tessary Premium.vst3\", \"existed\": false}, "
                                    "{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"existed\": true}, "
                                    "{\"format\": \"VST3\", \"bundle\": \"Tessary Premium Beta.vst3\", \"existed\": "
                                    "true, \"retire\": true}, "
                                    "{\"format\": \"VST3\", \"bundle\": \"Tessary Free.vst3\", \"legacySubfolder\": "
                                    "true, \"existed\": true, \"retire\": true}]"
                                  + row.versionMember + "}");
            nv::recoverWhileLocked (machine.state, machine.roots);
            EXPECT_EQ (originsIn (machine.state), row.expected.joinIntoString ("\n")) << row.name << ", run " << run;
        }
    }
}

struct AcceptanceCase
{
    const char* name;
    // A function, so that a text is built when its case runs and not while the table is put
    // together; two of them are about 200000 bytes long.
    std::function<juce::String()> journal;
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const AcceptanceCase& row)
{
    return out << row.name;
}

class Acceptance : public testing::TestWithParam<AcceptanceCase>
{
};

juce::String journalWith (const juce::String& journalId, const juce::String& entries,
                          const juce::String& edition = "Premium")
{
    return "{\"id\": \"" + journalId + "\", \"committed\": false, \"edition\": \"" + edition
           + "\", \"previousReceipt\": \"\", \"entries\": [" + entries + "]}";
}

/** A journal of exactly size bytes, padded with white space. */
juce::String journalOfSize (int size)
{
    const auto text = journalWith (id, "");
    // The white space goes in before the closing brace, where JSON allows it, so only the size can
    // decide. For a text of L characters the sum is L - 1, plus size - L spaces, plus the brace:
    // exactly size. The size must not be below L, and the text is plain ASCII, so characters are
    // bytes.
    return text.dropLastCharacters (1) + juce::String::repeatedString (" ", size - text.length()) + "}";
}

// The 200000 and 200001 byte rows pin the size limit to the byte, and the 31 and 33 digit ids do
// the same for the id's length. Rows expecting "no failure" guard against rules that are too
// strict.
TEST_P (Acceptance, RefusesAJournalItCannotTrustAndKeepsIt)
{
    const auto& row = GetParam();
    Machine machine;
    const auto text = row.journal();
    machine.writeJournal (text);
    // Gives the AU row a known root, so it is refused for its legacy subfolder and not for an
    // unknown format. VST2 stays out of the map for the row that needs it missing.
    machine.roots["AU"] = machine.scratch / "Components";

    EXPECT_EQ (nv::test::failureOf ([&] { nv::recoverWhileLocked (machine.state, machine.roots); }),
               juce::String (row.expected));

    if (juce::String (row.expected) != "no failure")
    {
        // The whole text is compared, not just the file's presence: a refused journal has to stay
        // unchanged for whoever sorts it out by hand.
        EXPECT_EQ (machine.journal().loadFileAsString(), text);
    }
}

// The messages tell which check refused: this one the journal's top-level form or id, the next an
// entry's format or bundle name, the last its legacy subfolder.
const char* const manual = "Installer journal needs manual recovery.";
const char* const unsafe = "Unsafe recovery destination.";
const char* const unsafeLegacy = "Unsafe legacy recovery destination.";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, Acceptance,
    testing::Values (
        AcceptanceCase { "of200000Bytes", [] { return journalOfSize (200000); }, "no failure" },
        AcceptanceCase { "of200001Bytes", [] { return journalOfSize (200001); }, "Recovery journal too large." },
        AcceptanceCase { "notJson", [] { return juce::String ("{\"id\": "); }, "Invalid service metadata." },
        AcceptanceCase { "array", [] { return juce::String ("[]"); }, manual },
        AcceptanceCase { "upperCaseId", [] { return journalWith (id.toUpperCase(), ""); }, manual },
        AcceptanceCase { "idWithDashes", [] { return journalWith ("01234567-89ab-cdef-0123-456789abcdef", ""); }, manual },
        AcceptanceCase { "id31", [] { return journalWith (id.dropLastCharacters (1), ""); }, manual },
        AcceptanceCase { "id33", [] { return journalWith (id + "0", ""); }, manual },
        AcceptanceCase { "noEntries", [] { return "{\"id\": \"" + id + "\"}"; }, "Invalid recovery journal." },
        AcceptanceCase { "nineEntries", [] { return journalWith (id, juce::StringArray ({ "{}", "{}", "{}", "{}", "{}", "{}", "{}", "{}", "{}" }).joinIntoString (", ")); }, "Invalid recovery journal." },
        AcceptanceCase { "legacyFalse", [] { return journalWith (id, "{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"legacySubfolder\": false}"); }, "no failure" },
        AcceptanceCase { "legacyAsText", [] { return journalWith (id, "{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"legacySubfolder\": \"true\"}"); }, unsafeLegacy },
        AcceptanceCase { "legacyOnAnotherFormat", [] { return journalWith (id, "{\"format\": \"AU\", \"bundle\": \"Rovenna.component\", \"legacySubfolder\": true}"); }, unsafeLegacy },
        AcceptanceCase { "parentReference", [] { return journalWith (id, "{\"format\": \"VST3\", \"bundle\": \"../Rovenna.vst3\"}"); }, unsafe },
        AcceptanceCase { "bundleOfAnotherCase", [] { return journalWith (id, "{\"format\": \"VST3\", \"bundle\": \"rovenna.vst3\"}"); }, unsafe },
        AcceptanceCase { "formatNotInTheMap", [] { return journalWith (id, "{\"format\": \"VST2\", \"bundle\": \"Rovenna.vst3\"}"); }, unsafe },
        AcceptanceCase { "lowerCaseEdition", [] { return journalWith (id, "", "premium"); }, "Unsafe recovery receipt." }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (Recovery, RefusesALinkedDestinationAndKeepsTheJournal)
{
#ifdef _WIN32
    GTEST_SKIP() << "no symbolic links under Wine; WindowsPlatform.LinksJunctionsAndReparsePointsAreRefused checks "
                    "them on Windows";
#else
    Machine machine;
    writeBundle (machine.scratch / "elsewhere/Rovenna.vst3", "elsewhere");
    // Creating a link does not create the folder it goes into.
    machine.vst3.createDirectory();
    ASSERT_EQ (symlink ((machine.scratch / "elsewhere/Rovenna.vst3").getFullPathName().toRawUTF8(),
                        machine.vst3.getChildFile ("Rovenna.vst3").getFullPathName().toRawUTF8()),
               0);
    // With no backup and "existed" false, rolling back would remove whatever stands at the
    // destination, so this entry puts the link itself at risk.
    machine.writeJournal (false, "{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"existed\": false}");

    EXPECT_EQ (nv::test::failureOf ([&] { nv::recoverWhileLocked (machine.state, machine.roots); }),
               "A destination contains a symbolic link: "
                   + machine.vst3.getChildFile ("Rovenna.vst3").getFullPathName());
    EXPECT_TRUE (machine.journal().existsAsFile());
    // The bundle behind the link must be as it was; a removal that followed the link would have
    // reached it.
    EXPECT_EQ (bundleAt (machine.scratch / "elsewhere/Rovenna.vst3"), "elsewhere");
#endif
}

TEST (Recovery, AtStartUpWaitsForNoOtherInstaller)
{
    Machine machine;
    machine.writeJournal (false, "");
    const auto installation = nv::test::installationOf (machine.state, machine.vst3);

    // The first promise reports that the other thread has the lock, the second tells it to let go.
    std::promise<void> held, done;
    std::thread other (
        [&]
        {
            const nv::InstallerLock lock (installation.lockName);
            held.set_value();
            done.get_future().wait();
        });
    // Without this wait the main thread could get the lock first and recover, and the refusal
    // below would not happen.
    held.get_future().wait();
    // The other thread lets go only after this call has returned, so an attempt that waited for
    // the lock would hang the test.
    EXPECT_EQ (nv::test::failureOf ([&] { nv::lockAndRecover (installation); }),
               "Another Norvane installation is running.");
    EXPECT_TRUE (machine.journal().existsAsFile());
    done.set_value();
    // The lock is released as the thread's function returns, so after the join it is certainly
    // free for the last attempt.
    other.join();

    // Rolled back, and not "nothing to recover", shows that the refused attempt left the journal
    // for the next start.
    EXPECT_EQ (nv::lockAndRecover (installation), nv::RecoveryOutcome::rolledBack);
}
} // namespace
