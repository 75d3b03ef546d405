#include "files/DestinationSafety.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "release/InstalledRelease.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::ScratchFolder;

const juce::String digest = juce::String::repeatedString ("ab", 32);

juce::String receiptFor (const juce::String& edition, const juce::String& version, juce::int64 expires)
{
    return nv::test::releaseEnvelope (edition, version, "windows-x64", digest, expires);
}

// A receipt kept as a file beside the tests, in the installer's receipt format: a change to the
// format that reader and writer make together still shows here.
TEST (InstalledRelease, ReadsAReceiptKeptBesideTheTests)
{
    ScratchFolder commonFiles;
    const auto installation = nv::test::installationIn (commonFiles.get());
    ASSERT_TRUE (installation.stateFolder.createDirectory());
    ASSERT_TRUE (juce::File (NV_TEST_DATA "/premium-release.json")
                     .copyFileTo (installation.stateFolder.getChildFile ("premium-release.json")));
    EXPECT_EQ (nv::readInstalledRelease (installation, "Premium"), "2.0.1");
}

TEST (InstalledRelease, ReadsOnlyAValidReceiptOfTheEdition)
{
    ScratchFolder commonFiles;
    const auto installation = nv::test::installationIn (commonFiles.get());
    const auto free = installation.stateFolder.getChildFile ("free-release.json");
    const auto premium = installation.stateFolder.getChildFile ("premium-release.json");

    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "no receipt";

    // Receipts never expire; written with CR LF line ends like every state file.
    nv::test::writeText (free, receiptFor ("Free", "1.4.0", 1000).replace ("\n", "\r\n"));
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "1.4.0");
    EXPECT_EQ (nv::readInstalledRelease (installation, "free"), "") << "editions are case-sensitive";

    nv::test::writeText (premium, receiptFor ("Premium", "2.0.0-beta.3", 1000));
    EXPECT_EQ (nv::readInstalledRelease (installation, "Premium"), "2.0.0-beta.3");

    ASSERT_TRUE (premium.copyFileTo (free));
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "the other edition's receipt copied over";

    const auto altered = receiptFor ("Free", "1.4.0", 1000).replace ("1.4.0", "1.4.1");
    nv::test::writeText (free, altered);
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "one byte of the payload altered";

    nv::test::writeText (free, "not json");
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "");

    nv::test::writeText (free, juce::String::repeatedString ("[", 60000));
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "nesting deep enough to exhaust a stack";

    ASSERT_TRUE (free.deleteFile());
    ASSERT_TRUE (free.createDirectory().wasOk());
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "a folder of the receipt's name";

    EXPECT_EQ (nv::readInstalledRelease (installation, "../Installer/premium"), "");
}

// The commit writes every line feed as CR LF, so a receipt may be up to twice the largest
// envelope accepted; the reader must take every receipt the writer makes.
TEST (InstalledRelease, ReadsTheLargestReceiptTheCommitWrites)
{
    ScratchFolder commonFiles;
    const auto installation = nv::test::installationIn (commonFiles.get());
    const auto envelope = receiptFor ("Free", "1.4.0", 1000);
    const auto padded = envelope.dropLastCharacters (1)
                        + juce::String::repeatedString ("\n", nv::maxEnvelopeBytes - envelope.length()) + "}";
    ASSERT_EQ (padded.getNumBytesAsUTF8(), (size_t) nv::maxEnvelopeBytes);

    const auto receipt = installation.stateFolder.getChildFile ("free-release.json");
    ASSERT_TRUE (installation.stateFolder.createDirectory());
    nv::writeStateFile (receipt, padded);
    EXPECT_GT (receipt.getSize(), nv::maxEnvelopeBytes);
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "1.4.0");

    // Read back and written again, it is the same file: what a roll back does with it.
    const auto again = receipt.getSiblingFile ("again.json");
    nv::writeStateFile (again, nv::readStoredReceipt (receipt));
    juce::MemoryBlock written, rewritten;
    ASSERT_TRUE (receipt.loadFileAsData (written) && again.loadFileAsData (rewritten));
    EXPECT_TRUE (written == rewritten);

    nv::test::writeText (receipt, juce::String::repeatedString ("\r\n", nv::maxEnvelopeBytes) + " ");
    EXPECT_EQ (nv::readInstalledRelease (installation, "Free"), "") << "larger than any receipt the installer writes";
}

} // namespace
