/*
 * Runs the release tool as a separate process and judges it by its exit code, its two output
 * streams and the files it leaves. Throughout, 0 means done, 1 means the work was refused and 2
 * means the command line itself was wrong. What the tool signs is read back through library
 * functions such as verifySignedRelease and acceptNextRoot, so writer and reader are held to the
 * same format. Tests share no state: each makes scratch folders of its own, and steps within a
 * test pass data on through files there. The chain-of-roots test depends most on order, since each
 * signature changes what the next check must find.
 */
#include "ReleaseSigning.h"
#include "base/ProductVersion.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"
#include "package/Digest.h"
#include "package/PackageIndex.h"
#include "release/SignedRelease.h"
#include "release/TrustRoot.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

namespace
{
using nv::test::runProcess;
using nv::test::ScratchFolder;

// NV_RELEASE_TOOL is a macro that supplies the program to run. Each call is a fresh process, so
// nothing carries over between two calls except what the first one wrote to disk.
nv::test::ProcessResult releaseTool (const juce::StringArray& arguments)
{
    juce::StringArray command { NV_RELEASE_TOOL };
    command.addArray (arguments);
    return runProcess (command);
}

TEST (ReleaseTool, KeygenWritesAPrivateSeedAndPrintsItsPublicKey)
{
    ScratchFolder scratch;
    const auto key = scratch / "vendor.key";
    const auto result = releaseTool ({ "keygen", key.getFullPathName() });

    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The line ending is trimmed so that the output compares equal to the bare hex string.
    const auto publicKey = result.out.trimEnd();
    // The public key is derived again from the seed in the file, which proves that the printed key
    // and the stored seed belong together.
    EXPECT_EQ (publicKey, nv::vendor::publicKeyHex (nv::vendor::readSecretKeySeed (key)));

    // The word struct is needed here because stat is also the name of the function called below.
    struct stat info
    {
    };
    ASSERT_EQ (stat (key.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
    // write, and gives group and others nothing.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Read before the second keygen, so that the comparison afterwards shows the refusal left the
    // seed untouched and did not merely return an error.
    const auto original = key.loadFileAsString();
    EXPECT_EQ (releaseTool ({ "keygen", key.getFullPathName() }).exitCode, 1) << "an existing key is never replaced";
    EXPECT_EQ (key.loadFileAsString(), original);
}

TEST (ReleaseTool, PackagesTheExpectedBundlesWithManifestAndChecksums)
{
    ScratchFolder scratch;
    nv::test::writeTestBundles (scratch / "bundles", "Premium", "2.0.0-beta.3");
    // A bundle of another edition lies in the same source folder. The exact list of entries below
    // fails if it is packed too.
    nv::test::writeText (scratch / "bundles/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3", "other edition");
    // The folder at the archive's root is expected to be this name without its .zip ending.
    const auto out = scratch / "Norvane-Tessary-Premium-2.0.0-beta.3-Windows-x64-BETA.zip";

    const auto result =
        releaseTool ({ "package", "--edition", "Premium", "--version", "2.0.0-beta.3", "--platform", "windows-x64",
                       "--bundles", (scratch / "bundles").getFullPathName(), "--out", out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The tool prints the digest of the finished archive, so it has to be computed after the last
    // byte is written.
    EXPECT_EQ (result.out.trimEnd(), nv::fileSha256Hex (out));

    juce::ZipFile zip (out);
    const juce::String root = "Norvane-Tessary-Premium-2.0.0-beta.3-Windows-x64-BETA/";
    juce::StringArray names;

    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);

    // Sorting makes the check independent of the order of entries in the archive. It is
    // case-sensitive, so capitals come first: "VST3/" sorts before "manifest.json", which ignoring
    // case would reverse.
    names.sort (false);
    EXPECT_EQ (names,
               juce::StringArray (std::initializer_list<juce::String> {
                   root + "BUNDLE-SHA256SUMS.txt", root + "VST3/Rovenna Beta.vst3/Contents/Resources/moduleinfo.json",
                   root + "VST3/Rovenna Beta.vst3/Contents/x86_64-win/Rovenna Beta.vst3",
                   root + "VST3/Tessary Premium Beta.vst3/Contents/Resources/moduleinfo.json",
                   root + "VST3/Tessary Premium Beta.vst3/Contents/x86_64-win/Tessary Premium Beta.vst3",
                   root + "manifest.json" }));

    // Takes a name relative to the root folder. It must be an entry of the archive, because
    // getEntry gives null for an unknown name and the result is dereferenced. The caller owns the
    // stream that createStreamForEntry returns, hence the unique_ptr.
    const auto readEntry = [&] (const juce::String& name)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*zip.getEntry (root + name)));
        return in->readEntireStreamAsString();
    };

    const auto manifest = juce::JSON::parse (readEntry ("manifest.json"));
    EXPECT_EQ (manifest["publisher"].toString(), "Norvane");
    EXPECT_EQ (manifest["edition"].toString(), "Premium");
    EXPECT_EQ (manifest["version"].toString(), "2.0.0-beta.3");
    // The manifest names the system alone: "windows-x64" on the command line becomes "windows"
    // here.
    EXPECT_EQ (manifest["platform"].toString(), "windows");

    juce::StringArray records;
    records.addLines (readEntry ("BUNDLE-SHA256SUMS.txt"));
    // A line break at the end of the list would otherwise count as one more, empty record.
    records.removeEmptyStrings();
    // Four records for the four files inside the two bundles; manifest.json and the checksum list
    // itself are not listed.
    ASSERT_EQ (records.size(), 4);

    for (const auto& record : records)
    {
        // A record is 64 hex digits, two spaces and then the path, so the path starts at index 66.
        const auto path = record.substring (66);
        // Dropping everything up to the first slash turns "VST3/Rovenna Beta.vst3/..." into
        // "Rovenna Beta.vst3/...", which is the file's place under the source folder. The digest
        // is thus taken from the original file, not from the packed copy.
        const auto expected =
            nv::fileSha256Hex (scratch / ("bundles/" + path.fromFirstOccurrenceOf ("/", false, false)));
        // Comparing the whole rebuilt record also checks the two-space separator and the
        // lower-case or upper-case form of the digest.
        EXPECT_EQ (record, expected + "  " + path);
    }
}

TEST (ReleaseTool, RefusesIncompleteBundlesAndBadArguments)
{
    ScratchFolder scratch;
    // Only one of the two bundles that a Free package needs is present; the error must name the
    // other, Rovenna.vst3.
    nv::test::writeText (scratch / "bundles/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3", "binary");
    const auto out = scratch / "p.zip";

    const auto missing =
        releaseTool ({ "package", "--edition", "Free", "--version", "1.4.0", "--platform", "windows-x64", "--bundles",
                       (scratch / "bundles").getFullPathName(), "--out", out.getFullPathName() });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_TRUE (missing.err.contains ("Rovenna.vst3")) << missing.err;
    // A refused package must leave no file behind that could be taken for a finished one.
    EXPECT_FALSE (out.exists());

    // clang-format off
    const std::vector<std::pair<juce::StringArray, juce::String>> usageErrors {
        { {}, "no command given" },
        { { "deploy" }, "unknown command \"deploy\"" },
        { { "publish", "--key", "k", "--packages", "p", "--roots", "r" }, "--out is required" },
        { { "sign", "--key" }, "--key needs a value" },
        { { "sign", "--colour", "red" }, "unknown option for sign: --colour" },
        { { "sign", "--key", "k" }, "--edition is required" },
        { { "serve", "--key", "k", "--dir", "d", "--port", "x" }, "--port must be a whole number, not \"x\"" },
        { { "serve", "--key", "k", "--dir", "d", "--port", "70000" }, "--port must be at most 65535" },
        { { "package", "--edition", "Free", "--edition", "Free" }, "--edition is given twice" },
        { { "keygen" }, "keygen takes one argument: the file for the secret key" },
    };
    // clang-format on

    for (const auto& [arguments, what] : usageErrors)
    {
        // Values such as "k" and "p" name files this test never creates. The expected complaint is
        // still about the arguments, so these must be checked before the files are needed.
        const auto result = releaseTool (arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.out, "");
        // The message comes first and the usage follows on the next line. Only the start is
        // compared, so the usage text may grow without breaking this test.
        EXPECT_TRUE (result.err.startsWith ("norvane-release: " + what + "\nusage: norvane-release")) << result.err;
    }

    // Help that was asked for goes to standard output with exit code 0, while the usage shown
    // after a mistake goes to standard error with exit code 2.
    const auto help = releaseTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("usage: norvane-release")) << help.out;
    EXPECT_EQ (help.err, "");

    // Each command tells its own usage, and what it does, without the others'.
    const std::vector<std::pair<juce::StringArray, juce::String>> commandHelp {
        { { "keygen", "--help" }, "usage: norvane-release keygen OUT\n" },
        { { "package", "--help" }, "usage: norvane-release package --edition" },
        { { "sign", "-h" }, "usage: norvane-release sign --key KEY" },
        { { "serve", "--help" }, "usage: norvane-release serve --key KEY" },
        { { "publish", "--help" }, "usage: norvane-release publish --key KEY" },
        { { "root", "--help" }, "usage: norvane-release root init" },
        { { "root", "next", "--help" }, "usage: norvane-release root next --root FILE" },
    };

    for (const auto& [arguments, start] : commandHelp)
    {
        const auto result = releaseTool (arguments);
        EXPECT_EQ (result.exitCode, 0) << arguments.joinIntoString (" ");
        EXPECT_TRUE (result.out.startsWith (start)) << result.out;
        // The keygen usage serves as the probe for a help text that lists other commands: it may
        // appear only when keygen itself was asked about.
        EXPECT_FALSE (result.out.contains ("norvane-release keygen") && arguments[0] != "keygen") << result.out;
        // The description is whatever follows the first blank line, so a help text with a usage
        // line alone has length 0 here and fails.
        EXPECT_GT (result.out.fromFirstOccurrenceOf ("\n\n", false, false).length(), 20)
            << "it says what the command does: " << result.out;
    }

    const auto version = releaseTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out.trimEnd(), "norvane-release " + juce::String (nv::productVersion));
}

TEST (ReleaseTool, SignsAnEnvelopeTheInstallerAccepts)
{
    ScratchFolder scratch;
    const auto key = nv::test::writeTestKeyFile (scratch.get());
    // Two digits repeated 32 times give 64 lower-case hex digits, the length of a SHA-256 digest.
    const auto digest = juce::String::repeatedString ("0f", 32);
    // Taken before the tool runs, and again after it, because the tool reads the clock itself.
    // With 1000 before and 1002 after, an expiry 600 seconds ahead must lie between 1600 and 1602.
    const auto before = nv::test::nowSeconds();
    const auto result =
        releaseTool ({ "sign", "--key", key.getFullPathName(), "--edition", "Free", "--version", "1.4.0", "--platform",
                       "windows-x64", "--sha256", digest, "--size", "1234", "--expires-in", "600" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto now = nv::test::nowSeconds();
    // The trust root holds just the test key, so the envelope passes only if the tool signed it
    // with the matching secret key.
    const auto release =
        nv::verifySignedRelease (result.out.trimEnd(), "Free", "windows-x64", nv::Expiry::checkedAt (now),
                                 nv::singleKeyRoot (nv::test::testPublicKey));
    EXPECT_EQ (release.version, "1.4.0");
    EXPECT_EQ (release.signingKey, nv::keyIdOf (nv::test::testPublicKey)) << "the envelope names its key";
    EXPECT_EQ (release.sha256, digest);

    // Two parses are needed because the envelope's payload is itself a string of JSON text, not a
    // nested object.
    const auto expires =
        (juce::int64) juce::JSON::parse (juce::JSON::parse (result.out)["payload"].toString())["expires"];
    EXPECT_GE (expires, before + 600);
    EXPECT_LE (expires, now + 600);
    EXPECT_EQ ((juce::int64) juce::JSON::parse (juce::JSON::parse (result.out)["payload"].toString())["size"], 1234)
        << "the package's size is signed with it";

    // The digest differs from the accepted one in letter case alone. Output must stay empty so
    // that a script cannot pick up an envelope from a failed run.
    const auto badDigest = releaseTool ({ "sign", "--key", key.getFullPathName(), "--edition", "Free", "--version",
                                          "1.4.0", "--platform", "windows-x64", "--sha256", digest.toUpperCase() });
    EXPECT_EQ (badDigest.exitCode, 1);
    EXPECT_EQ (badDigest.out, "");
}

TEST (ReleaseTool, SignsTheControlsOfARelease)
{
    ScratchFolder scratch;
    const auto key = nv::test::writeTestKeyFile (scratch.get());
    // Written with Windows line endings and a final line break; the signed notes below have plain
    // line feeds and no line break at the end.
    nv::test::writeText (scratch / "notes.md", "# Tessary 1.5\r\n\r\n- Loads *twice* as fast\r\n");
    nv::test::writeText (scratch / "tagged.md", "Fixed <b>everything</b>");
    // The options each valid or refused command here has in common. It stays const and is copied
    // before anything is added.
    const juce::StringArray identity { "sign",
                                       "--key",
                                       key.getFullPathName(),
                                       "--edition",
                                       "Free",
                                       "--version",
                                       "1.5.0",
                                       "--platform",
                                       "windows-x64",
                                       "--sha256",
                                       juce::String::repeatedString ("0f", 32) };

    auto signing = identity;
    signing.addArray ({ "--notes", (scratch / "notes.md").getFullPathName(), "--rollout-start", "2027-01-05T10:00:00Z",
                        "--rollout-days", "7", "--withdrawn", "1.4.1,1.4.2" });
    const auto result = releaseTool (signing);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto release = nv::verifySignedRelease (result.out.trimEnd(), "Free", "windows-x64",
                                                  nv::Expiry::checkedAt (nv::test::nowSeconds()),
                                                  nv::singleKeyRoot (nv::test::testPublicKey));
    const auto payload = nv::signedPayloadOf (release);
    EXPECT_EQ (payload["notes"].toString(), "# Tessary 1.5\n\n- Loads *twice* as fast");
    // The start in seconds since 1970: 2027 begins at 1798761600, four days add 345600 and ten
    // hours add 36000.
    EXPECT_EQ ((juce::int64) payload["rolloutStart"], 1799143200);
    // Days on the command line become seconds in the payload, here 604800.
    EXPECT_EQ ((juce::int64) payload["rolloutPeriod"], 7 * 86400);
    EXPECT_EQ (juce::JSON::toString (payload["withdrawn"], true), "[\"1.4.1\", \"1.4.2\"]");

    // These command lines are well formed but carry values the tool refuses, so they end with 1
    // rather than 2. The rows try a tag in the notes, a file that does not exist, a date without a
    // time, a rollout beyond 90 days and a version with only two numbers.
    const std::vector<std::pair<juce::StringArray, juce::String>> refused {
        { { "--notes", (scratch / "tagged.md").getFullPathName() }, "reads as an HTML tag" },
        { { "--notes", (scratch / "none.md").getFullPathName() }, "Cannot read the release notes" },
        { { "--rollout-start", "2027-01-05", "--rollout-days", "7" }, "A moment is written 2027-01-05T10:00:00Z" },
        { { "--rollout-start", "2027-01-05T10:00:00Z", "--rollout-days", "365" }, "at most 90 days" },
        { { "--withdrawn", "1.4" }, "A withdrawn version must read like 1.4.0" },
    };

    for (const auto& [options, what] : refused)
    {
        // A fresh copy for each row keeps the options of one row out of the next, where a repeated
        // option would be refused for a different reason.
        auto command = identity;
        command.addArray (options);
        const auto refusal = releaseTool (command);
        EXPECT_EQ (refusal.exitCode, 1) << options.joinIntoString (" ");
        EXPECT_TRUE (refusal.err.contains (what)) << refusal.err;
        EXPECT_EQ (refusal.out, "");
    }
}

TEST (ReleaseTool, SignsAPackageWithItsIndex)
{
    ScratchFolder scratch;
    const auto key = nv::test::writeTestKeyFile (scratch.get());
    const auto package = nv::test::publishTestPackage (scratch.get(), "Free", "1.4.0");
    // Leaves out both --package and --sha256, so each call decides where the digest comes from, or
    // that there is none.
    const auto sign = [&] (const juce::String& version, juce::StringArray more)
    {
        juce::StringArray args { "sign",      "--key", key.getFullPathName(), "--edition",  "Free",
                                 "--version", version, "--platform",          "windows-x64" };
        args.addArray (more);
        return releaseTool (args);
    };

    const auto signedPackage = sign ("1.4.0", { "--package", package.file.getFullPathName() });
    ASSERT_EQ (signedPackage.exitCode, 0) << signedPackage.err;
    const auto release = nv::verifySignedRelease (signedPackage.out.trimEnd(), "Free", "windows-x64",
                                                  nv::Expiry::checkedAt (nv::test::nowSeconds()),
                                                  nv::singleKeyRoot (nv::test::testPublicKey));
    EXPECT_EQ (release.sha256, package.sha256);
    const auto index = nv::packageIndexIn (nv::signedPayloadOf (release));
    ASSERT_TRUE (index.has_value()) << signedPackage.out;
    // The expected index values are computed from the package's own bytes, independently of what
    // the tool printed.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (package.file.loadFileAsData (bytes));
    const auto digests = nv::packageIndexDigests (bytes, nv::packageBaseName ("Free", "1.4.0", "windows-x64"));
    // The path is the one the service uses for the package, not the local path given to --package.
    // A plain version such as 1.4.0 is marked STABLE, whereas 2.0.0-beta.3 is marked BETA.
    EXPECT_EQ (index->path, "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip");
    EXPECT_EQ (index->size, (juce::int64) bytes.getSize());
    EXPECT_EQ (index->directorySha256, digests.directorySha256);
    EXPECT_EQ (index->checksumsSha256, digests.checksumsSha256);

    // A package of another release, and a digest given beside a package, are refused.
    EXPECT_EQ (sign ("1.5.0", { "--package", package.file.getFullPathName() }).exitCode, 1);
    // Giving both options is a usage error, hence 2, while the mismatch above shows only when the
    // package is compared with the version, hence 1.
    EXPECT_EQ (sign ("1.4.0", { "--package", package.file.getFullPathName(), "--sha256", package.sha256 }).exitCode, 2);
    // With neither a package nor a digest there is nothing to sign for, which is a usage error
    // too.
    EXPECT_EQ (sign ("1.4.0", {}).exitCode, 2);
}

TEST (ReleaseTool, ServesOnlyWhatItPublishedAndRefusesBadRequests)
{
    ScratchFolder packages, outside;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    // A properly made package in a folder that is not served. The link placed to it below has the
    // right name, so being a link is the only thing that keeps it from being offered.
    const auto stray = nv::test::publishTestPackage (outside.get(), "Premium", "9.0.0");
    ASSERT_TRUE (stray.file.createSymbolicLink (packages / stray.file.getFileName(), true));
    // The contents are plain text, and the name joins the plain version 9.9.9 with BETA. Together
    // with the link it is the only Premium candidate, so one 404 below covers both.
    nv::test::writeText (packages / "Norvane-Tessary-Premium-9.9.9-Windows-x64-BETA.zip", "misnamed");

    const nv::test::ReleaseServiceProcess service (packages.get(), nv::test::unusedPort());
    // The requests below mean nothing unless the service is up, so the test stops here if it is
    // not.
    ASSERT_TRUE (service.isListening());
    httplib::Client client ("127.0.0.1", service.port());

    const auto check = [&] (const std::string& body)
    {
        const auto answer = client.Post ("/api/tessary/updates", body, "application/json");
        // A request without an answer gives -1, which no check expects, so a dropped connection
        // fails the test instead of dereferencing an empty result.
        return answer ? answer->status : -1;
    };

    EXPECT_EQ (check ("{\"product\": \"tessary-free\", \"platform\": \"windows-x64\"}"), 200);
    EXPECT_EQ (check ("{\"product\": \"tessary-premium\", \"platform\": \"windows-x64\"}"), 404)
        << "links and misnamed files are not offered";
    // An unknown product is a bad request, 400, while a known product without a package to offer
    // is 404 above.
    EXPECT_EQ (check ("{\"product\": \"tessary-pro\", \"platform\": \"windows-x64\"}"), 400);
    EXPECT_EQ (check ("{\"product\": \"tessary-free\", \"platform\": \"linux\"}"), 400);
    EXPECT_EQ (check ("not json"), 400);
    // Sixty thousand open brackets ask a JSON parser to nest that deep. The service must answer
    // 400 and stay up, as the requests after this one need it.
    EXPECT_EQ (check (std::string (60000, '[')), 400);

    const auto badPlatform = client.Get ("/api/download/tessary-free?platform=../../etc");
    ASSERT_TRUE (badPlatform);
    EXPECT_EQ (badPlatform->status, 400);
    // The whole body is compared, which also shows that the rejected value is not repeated in the
    // answer.
    EXPECT_EQ (badPlatform->body, "The platform must be windows or mac.\n");

    const auto premium =
        client.Post ("/api/tessary/installer/download", "{\"platform\": \"windows\"}", "application/json");
    ASSERT_TRUE (premium);
    EXPECT_EQ (premium->status, 400);

    const auto elsewhere = client.Get ("/api/download/../../etc/passwd");
    ASSERT_TRUE (elsewhere);
    EXPECT_EQ (elsewhere->status, 404);
}
} // namespace

namespace
{
/** A key pair made by keygen in the folder: its secret key file and its public key. */
struct ToolKey
{
    juce::File file;
    // Hex text as keygen printed it, without the line ending, ready to pass to --root-keys or
    // --release-keys.
    juce::String publicKey;
};

// Each name can be used once per folder, since keygen refuses an existing file. The check is
// EXPECT rather than ASSERT because ASSERT works only in functions that return void.
ToolKey makeKey (const ScratchFolder& folder, const juce::String& name)
{
    const auto file = folder / (name + ".key");
    const auto made = releaseTool ({ "keygen", file.getFullPathName() });
    EXPECT_EQ (made.exitCode, 0) << made.err;
    return { file, made.out.trimEnd() };
}

/** What root verify printed last, or its failure. */
juce::String verifyRoots (const juce::StringArray& files)
{
    // The files form a chain and are passed on in the given order, oldest root first.
    juce::StringArray command { "root", "verify" };
    command.addArray (files);
    const auto verified = releaseTool (command);
    return verified.exitCode == 0 ? juce::StringArray::fromLines (verified.out.trimEnd()).strings.getLast()
                                  : verified.err.trimEnd();
}

// Signs the root file in place, so the same path is verified or signed again afterwards. Returns
// "signed" or the tool's error text, which lets one comparison check success as well as a
// particular refusal.
juce::String signRoot (const ToolKey& key, const juce::File& root)
{
    const auto signedRoot =
        releaseTool ({ "root", "sign", "--key", key.file.getFullPathName(), "--root", root.getFullPathName() });
    return signedRoot.exitCode == 0 ? juce::String ("signed") : signedRoot.err.trimEnd();
}
} // namespace

// Root keys sign one at a time, as on offline machines; each root reads back as the installer
// reads it.
TEST (ReleaseTool, MakesSignsAndVerifiesAChainOfRootsAsTheInstallerReadsThem)
{
    ScratchFolder scratch;
    // The first three keys sign roots; the two below sign releases and are only listed in the
    // roots.
    const auto r1 = makeKey (scratch, "r1"), r2 = makeKey (scratch, "r2"), r3 = makeKey (scratch, "r3");
    const auto a = makeKey (scratch, "a"), b = makeKey (scratch, "b");
    const auto root1 = scratch / "1.json", root2 = scratch / "2.json", root3 = scratch / "3.json";
    const auto rootKeys = r1.publicKey + "," + r2.publicKey + "," + r3.publicKey;

    // Four signatures could never be gathered from three keys. The refusal must also leave no
    // file, because the next command creates a root at the same path.
    const auto tooHigh = releaseTool ({ "root", "init", "--root-keys", rootKeys, "--threshold", "4", "--release-keys",
                                        a.publicKey, "--out", root1.getFullPathName() });
    EXPECT_EQ (tooHigh.exitCode, 1);
    EXPECT_TRUE (tooHigh.err.contains ("at most the number of root keys")) << tooHigh.err;
    EXPECT_FALSE (root1.exists());

    const auto init = releaseTool ({ "root", "init", "--root-keys", rootKeys, "--threshold", "2", "--release-keys",
                                     a.publicKey, "--out", root1.getFullPathName() });
    ASSERT_EQ (init.exitCode, 0) << init.err;
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName() }), "norvane-release: Invalid trust root.") << "unsigned";
    EXPECT_EQ (signRoot (r1, root1), "signed");
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName() }), "norvane-release: Invalid trust root.") << "one of two";
    // Signing twice with one key is refused, so a single holder cannot reach the threshold of two
    // alone.
    EXPECT_EQ (signRoot (r1, root1),
               "norvane-release: Key " + nv::keyIdOf (r1.publicKey) + " has signed this root already.");
    EXPECT_EQ (signRoot (r2, root1), "signed");
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName() }),
               "The chain holds: installers that trust its first root accept root 1.");

    // Kept for later: this parsed root is what the second one is checked against.
    const auto first = nv::readSelfSignedRoot (root1.loadFileAsString());
    EXPECT_EQ (first.version, 1);
    EXPECT_EQ (first.threshold, 2);
    EXPECT_EQ (first.rootKeys,
               juce::StringArray (std::initializer_list<juce::String> { r1.publicKey, r2.publicKey, r3.publicKey }));
    EXPECT_EQ (first.releaseKeys, juce::StringArray (a.publicKey));
    // The bound is 364 days, a day short of the default year, so the time that passed since the
    // root was made cannot fail the check.
    EXPECT_GT (first.expires, nv::test::nowSeconds() + 364 * 86400) << "a year unless told";

    // Here --expires-in counts days, while for the sign command it counts seconds. Root keys and
    // threshold are not given, and the checks below show that two keys of root 1 are still needed.
    const auto next =
        releaseTool ({ "root", "next", "--root", root1.getFullPathName(), "--add-release-keys", b.publicKey,
                       "--retire-release-keys", a.publicKey, "--expires-in", "30", "--out", root2.getFullPathName() });
    ASSERT_EQ (next.exitCode, 0) << next.err;
    EXPECT_EQ (signRoot (r3, root2), "signed");
    // One signature of root 1's keys falls short of its threshold of two. The second, from another
    // of its keys, completes the chain; the three roots here are each signed by a different pair.
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName(), root2.getFullPathName() }),
               "norvane-release: Release keys not updated: root 2 is not signed by enough keys of root 1.");
    EXPECT_EQ (signRoot (r1, root2), "signed");
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName(), root2.getFullPathName() }),
               "The chain holds: installers that trust its first root accept root 2.");

    // Accepting root 2 goes through the first root, and its result in turn is what root 3 is
    // checked against.
    const auto second = nv::acceptNextRoot (first, root2.loadFileAsString());
    EXPECT_EQ (second.releaseKeys, juce::StringArray (b.publicKey));
    EXPECT_EQ (second.retiredKeys, juce::StringArray (a.publicKey));
    // An upper bound holds without slack, because the clock read here is no earlier than the one
    // the tool used.
    EXPECT_LE (second.expires, nv::test::nowSeconds() + 30 * 86400);

    // Root 2 has already moved this key from the release keys to the retired ones, so it cannot be
    // retired a second time.
    EXPECT_EQ (releaseTool ({ "root", "next", "--root", root2.getFullPathName(), "--retire-release-keys", a.publicKey,
                              "--out", root3.getFullPathName() })
                   .err.trimEnd(),
               "norvane-release: Key " + nv::keyIdOf (a.publicKey) + " is not among the release keys.");
    // Removing goes further than retiring: the key leaves the retired list as well, which the
    // check on root 3 confirms.
    ASSERT_EQ (releaseTool ({ "root", "next", "--root", root2.getFullPathName(), "--remove-keys", a.publicKey, "--out",
                              root3.getFullPathName() })
                   .exitCode,
               0);
    EXPECT_EQ (signRoot (r2, root3), "signed");
    EXPECT_EQ (signRoot (r3, root3), "signed");
    EXPECT_EQ (verifyRoots ({ root1.getFullPathName(), root2.getFullPathName(), root3.getFullPathName() }),
               "The chain holds: installers that trust its first root accept root 3.");
    EXPECT_TRUE (nv::acceptNextRoot (second, root3.loadFileAsString()).retiredKeys.isEmpty()) << "A is gone";

    // The same arguments succeeded at the start of this test. What differs now is that the file
    // exists, so the exit code 1 comes from that.
    EXPECT_EQ (releaseTool ({ "root", "init", "--root-keys", rootKeys, "--threshold", "2", "--release-keys",
                              a.publicKey, "--out", root1.getFullPathName() })
                   .exitCode,
               1)
        << "a root is never written over";
}
