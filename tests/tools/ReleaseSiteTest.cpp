// The vendor's side as installers meet it: a tree that norvane-release publish writes, served by
// Debian's nginx over HTTPS, and the same releases served by norvane-release serve. Each row of
// the table runs against both, with the installer's own core, so that the two never drift apart.

#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "SitePublishing.h"
#include "base/Failure.h"
#include "fixtures/Eventually.h"
#include "fixtures/NginxSite.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/StartedProcess.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/InstallRun.h"
#include "package/Digest.h"
#include "release/InstalledRelease.h"
#include "release/RolloutTicket.h"
#include "release/TrustChain.h"
#include "release/TrustRoot.h"
#include "service/ServiceClient.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <numeric>
#include <sstream>
#include <thread>

namespace
{
using nv::test::ScratchFolder;

/** The vendor's keys, each from a seed of its own: root keys R1 to R3, two of which sign, and
    release keys A (in root 1) and B (which root 2 rotates to). */
enum Key
{
    // Starting at 1 gives the keys the numbers 1 to 5, which seedOf turns into seed bytes and
    // Offer::keyFile into file names.
    r1 = 1,
    r2,
    r3,
    releaseA,
    releaseB
};

juce::MemoryBlock seedOf (Key key)
{
    juce::MemoryBlock seed (32);
    // All 32 bytes are 0x40 plus the key's number, so r1 is filled with 0x41 and releaseB with
    // 0x45. The same key gives the same seed in each call, which lets separately built roots and
    // envelopes agree.
    seed.fillWith ((uint8_t) (0x40 + key));
    return seed;
}

juce::String publicKey (Key key)
{
    return nv::vendor::publicKeyHex (seedOf (key));
}

// Builds a root that names all three root keys but carries signatures only from the signers given,
// so a test chooses who vouches for it. Retired takes public keys in hex, as publicKey returns
// them.
juce::String signedRoot (int version, Key releaseKey, juce::StringArray retired, std::initializer_list<Key> signers)
{
    // The fields are positional: the version, an expiry 365 days ahead, the number of signatures
    // needed, the root keys, the release keys and the retired keys.
    const nv::TrustRoot fields { version,
                                 nv::test::nowSeconds() + 365 * 86400,
                                 2,
                                 { publicKey (r1), publicKey (r2), publicKey (r3) },
                                 { publicKey (releaseKey) },
                                 retired,
                                 {} };
    // The signatures are added one by one to the finished document, each call taking the result of
    // the one before, so the fields must be settled first.
    auto document = nv::vendor::unsignedRootDocument (fields);

    for (const auto signer : signers)
        document = nv::vendor::addRootSignature (document, seedOf (signer));

    return document;
}

/** What the vendor offers: packages, the roots from root 1 on, which installers hold, and the
    release key that signs. */
struct Offer
{
    Offer() { nv::test::writeText (roots / "1.json", signedRoot (1, releaseA, {}, { r1, r2 })); }

    // The folders belong to the offer, so a site that reads them later needs the offer to be still
    // alive.
    ScratchFolder packages, roots, keys;
    Key signingKey = releaseA;

    // Writes the file anew in each call, so a change of signingKey takes effect at the next
    // publish or serve. The name follows the key's number: releaseA is 4.key and releaseB is
    // 5.key.
    juce::File keyFile() const
    {
        const auto file = keys / (juce::String ((int) signingKey) + ".key");
        const auto seed = seedOf (signingKey);
        // A group size of 0 keeps spaces out of the hex, giving 64 digits and a line end for the
        // 32 bytes.
        nv::test::writeText (file, juce::String::toHexString (seed.getData(), (int) seed.getSize(), 0) + "\n");
        return file;
    }

    /** With sampleBytes, the product carries samples that stay the same from release to release:
        an update of a package larger than its end read first fetches the changed files alone. */
    void add (const juce::String& edition, const juce::String& version, int sampleBytes = 0)
    {
        nv::test::publishTestPackage (packages.get(), edition, version, "windows-x64", sampleBytes);
    }

    void withdraw (const juce::String& edition, const juce::String& version)
    {
        // Rebuilds the package's file name from edition and version, so both must be given as they
        // were to add.
        packages.get().getChildFile (nv::packageFileName (edition, version, "windows-x64")).deleteFile();
    }

    /** Writes the file beside the release's package that controls its release: its notes
        (".notes"), its rollout (".rollout") or its withdrawal (".withdrawn"). */
    void control (const juce::String& edition, const juce::String& version, const char* suffix,
                  const juce::String& text) const
    {
        nv::test::writeText (packages / (nv::packageFileName (edition, version, "windows-x64") + suffix), text);
    }
};

/** A service that answers installers from what the vendor offers now. */
class Site
{
public:
    // Scenario destroys its site through a pointer to this base, so the destructor has to be
    // virtual for nginx or the served process to be released.
    virtual ~Site() = default;

    /** Brings the service up to the offer; returns its origin, or empty text when it failed. */
    virtual juce::String serve (const Offer& offer) = 0;
};

/** The command line of norvane-release publish of the offer into the site folder, as the vendor
    runs it. */
juce::StringArray publishCommand (const juce::File& site, const Offer& offer)
{
    return { NV_RELEASE_TOOL, "publish",
             "--key",         offer.keyFile().getFullPathName(),
             "--packages",    offer.packages.get().getFullPathName(),
             "--roots",       offer.roots.get().getFullPathName(),
             "--out",         site.getFullPathName() };
}

/** How long a publish of the tests' small packages may take before it counts as hanging. */
constexpr int publishDeadlineMs = 30000;

/** The publish, or an exit code of -1 when it did not end before the deadline. */
nv::test::ProcessResult publishInto (const juce::File& site, const Offer& offer, const juce::StringArray& extra = {})
{
    auto command = publishCommand (site, offer);
    command.addArray (extra);
    return nv::test::runProcess (command, {}, publishDeadlineMs);
}

/** norvane-release publish into a site folder that nginx serves, reached through a link, as a
    server's /srv may be. */
class PublishedSite : public Site
{
public:
    // The real folder is made before the link that points to it. Publishing and nginx are both
    // given the link, so neither may depend on the path being a plain directory.
    PublishedSite()
    {
        (folders / "site").createDirectory();
        (folders / "site").createSymbolicLink (site, true);
    }

    juce::String serve (const Offer& offer) override
    {
        const auto published = publishInto (site, offer);
        // A failed publish is recorded with the tool's own error text, and the empty origin then
        // tells the caller that there is nothing to ask.
        EXPECT_EQ (published.exitCode, 0) << published.err;

        if (published.exitCode != 0)
            return {};

        // nginx starts after the first successful publish, when there is a tree to serve, and is
        // kept for later ones. A second offer must therefore show up through the switched tree
        // alone, without a restart.
        if (nginx == nullptr)
            nginx = std::make_unique<nv::test::NginxSite> (site);

        return nginx->isListening() ? nginx->origin() : juce::String();
    }

    // The order of the members matters: site is computed from folders, and nginx comes last so
    // that it is destroyed before the folders it serves.
    ScratchFolder folders;
    const juce::File site = folders / "linked-site";
    std::unique_ptr<nv::test::NginxSite> nginx;
};

/** norvane-release serve over HTTPS, started again on a new offer, as it reads its folders once. */
class ServedSite : public Site
{
public:
    juce::String serve (const Offer& offer) override
    {
        // The previous process is released before the new one starts. Port 0 lets the system pick
        // a free port, so the origin can change with each call and callers must take the returned
        // one.
        service.reset();
        const auto server = nv::test::testCertificate ("server");
        service = std::make_unique<nv::test::StartedProcess> (juce::StringArray {
            NV_RELEASE_TOOL, "serve", "--key", offer.keyFile().getFullPathName(), "--dir",
            offer.packages.get().getFullPathName(), "--roots", offer.roots.get().getFullPathName(), "--port", "0",
            "--tls-cert", server.certificate.getFullPathName(), "--tls-key", server.key.getFullPathName() });
        juce::String origin;
        nv::test::eventually (
            [&]
            {
                // Output without "Listening on " gives empty text, and the wait goes on.
                origin = service->out()
                             .fromFirstOccurrenceOf ("Listening on ", false, false)
                             .upToFirstOccurrenceOf ("\n", false, false);
                // An exit also ends the wait, so a service that refuses its arguments leaves an
                // empty origin at once instead of using up the whole waiting time.
                return origin.isNotEmpty() || service->waitForExit (0).has_value();
            });
        return origin;
    }

private:
    std::unique_ptr<nv::test::StartedProcess> service;
};

/** A machine that trusts root 1 and the test authority, and the service it asks. */
class Scenario
{
public:
    // The installation is built from the state and plugins folders, which works because both are
    // declared before it. The order in this list does not decide that.
    explicit Scenario (std::unique_ptr<Site> siteToUse)
        : site (std::move (siteToUse)), installation (nv::test::installationOf (state.get(), plugins.get()))
    {
        // Root 1 lists only release key A and is signed by R1 and R2. A release signed with B is
        // therefore acceptable only after a newer root has been taken in.
        installation.trustedRoot = signedRoot (1, releaseA, {}, { r1, r2 });
        installation.service.trustedAuthorities = nv::test::testAuthority().getFullPathName();
    }

    /** The service brought up to the offer; false when it did not come up. */
    bool serve()
    {
        // The origin is assigned on each call because ServedSite may come back on another port. An
        // old release can then be installed against the new service.
        installation.service.origin = site->serve (offer);
        return installation.service.origin.isNotEmpty();
    }

    nv::Release lookUp (const juce::String& edition, const nv::ReleaseChoice& choice = {}) const
    {
        return nv::fetchLatestRelease (installation, edition, choice);
    }

    /** Gives this machine the ticket of a rollout that comes first (0) or last (0xff...). */
    void holdTicket (const juce::String& hexDigits) const
    {
        nv::test::writeText (state / nv::rolloutTicketFileName, hexDigits + "\n");
    }

    /** "Premium 2.0.0 of root 1" for what was installed, with ", the changed files alone" where
        only they were fetched, or the failure. */
    juce::String install (const nv::Release& release)
    {
        try
        {
            nv::Cancellation cancellation;
            bool changesAlone = false;
            const auto installed = nv::runInstall (
                installation, release,
                [&] (const nv::Progress& report)
                { changesAlone = changesAlone || report.line.endsWith ("only the files that changed."); },
                cancellation);
            return installed.edition + " " + installed.version + " of root "
                   + juce::String (nv::currentTrustRoot (installation).version)
                   + (changesAlone ? ", the changed files alone" : "");
        }
        catch (const nv::Failure& failure)
        {
            return failure.what();
        }
    }

    juce::String install (const juce::String& edition, const nv::ReleaseChoice& choice = {})
    {
        try
        {
            return install (lookUp (edition, choice));
        }
        catch (const nv::Failure& failure)
        {
            return failure.what();
        }
    }

    std::unique_ptr<Site> site;
    // The folders and the installation keep their state from one step of a row to the next, which
    // is what upgrades and downgrades need. Each row gets a Scenario of its own.
    Offer offer;
    ScratchFolder state, plugins;
    nv::Installation installation;
};

// A row changes the offer, brings the service up and installs. In the rotation row root 2, signed
// by R1 and R3, lists key B and retires A, and the offer is then signed with B. The install must
// fetch that root before it can accept the release, and so ends with "Free 1.4.0 of root 2".
struct SiteCase
{
    const char* name;
    /** The steps after the service is up; returns what the last install ended with. */
    std::function<juce::String (Scenario&)> run;
    const char* expected;
};

juce::String servedAgain (Scenario& scenario, const std::function<juce::String()> then)
{
    // The next step runs only when the service came up; otherwise the row fails with this text and
    // not with a connection error that would hide the cause.
    return scenario.serve() ? then() : juce::String ("the service did not come up");
}

// clang-format off
const SiteCase siteCases[] = {
    { "InstallsFree", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.4.0 of root 1" },
    { "UpgradesFree", [] (Scenario& s) { s.offer.add ("Free", "1.4.0", 256 << 10); s.serve(); s.install ("Free"); s.offer.add ("Free", "1.5.0", 256 << 10); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.5.0 of root 1, the changed files alone" },
    { "InstallsPremium", [] (Scenario& s) { s.offer.add ("Premium", "2.0.0"); return servedAgain (s, [&] { return s.install ("Premium"); }); },
      "Premium 2.0.0 of root 1" },
    { "PremiumChangedSinceTheLookup", [] (Scenario& s) { s.offer.add ("Premium", "2.0.0"); s.serve(); const auto looked = s.lookUp ("Premium"); s.offer.add ("Premium", "2.0.1"); return servedAgain (s, [&] { return s.install (looked); }); },
      "The release changed. Check for updates again." },
    { "FreeChangedSinceTheLookup", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.serve(); const auto looked = s.lookUp ("Free"); s.offer.add ("Free", "1.4.1"); return servedAgain (s, [&] { return s.install (looked); }); },
      "The release changed. Check for updates again." },
    { "RefusesADowngrade", [] (Scenario& s) { s.offer.add ("Free", "1.5.0"); s.serve(); s.install ("Free"); s.offer.withdraw ("Free", "1.5.0"); s.offer.add ("Free", "1.4.0"); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "A newer edition is already installed. Downgrades are blocked." },
    { "SignsTheReleaseNotes", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.offer.control ("Free", "1.4.0", ".notes", "# Tessary 1.4\r\n\r\n- Loads in half the time\r\n"); return servedAgain (s, [&] { return nv::releaseNotesOf (s.lookUp ("Free")); }); },
      "# Tessary 1.4\n\n- Loads in half the time" },
    { "OffersABetaToItsChannelAlone", [] (Scenario& s) { s.offer.add ("Premium", "2.0.0"); s.offer.add ("Premium", "2.1.0-beta.1"); s.serve(); s.install ("Premium"); return servedAgain (s, [&] { return s.install ("Premium", { nv::ReleaseChannel::beta, false }); }); },
      "Premium 2.1.0-beta.1 of root 1" },
    { "InstallsTheBetaOfAnEditionWithNoStableRelease", [] (Scenario& s) { s.offer.add ("Premium", "2.1.0-beta.1"); return servedAgain (s, [&] { return s.install ("Premium", { nv::ReleaseChannel::beta, false }); }); },
      "Premium 2.1.0-beta.1 of root 1" },
    { "OffersTheStableReleaseToEveryoneElse", [] (Scenario& s) { s.offer.add ("Premium", "2.0.0"); s.offer.add ("Premium", "2.1.0-beta.1"); return servedAgain (s, [&] { return s.install ("Premium"); }); },
      "Premium 2.0.0 of root 1" },
    { "KeepsAnInstallerBeforeItsTurnOnTheReleaseBefore", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.offer.add ("Free", "1.5.0"); s.offer.control ("Free", "1.5.0", ".rollout", juce::String (nv::test::nowSeconds() - 86400) + " 7"); s.holdTicket ("ffffffffffffffff"); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.4.0 of root 1" },
    { "UpdatesAnInstallerInItsTurn", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.offer.add ("Free", "1.5.0"); s.offer.control ("Free", "1.5.0", ".rollout", juce::String (nv::test::nowSeconds() - 86400) + " 7"); s.holdTicket ("ffffffffffffffff"); s.serve(); s.install ("Free"); s.holdTicket ("0000000000000000"); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.5.0 of root 1" },
    { "TakesARolloutAtOnceWhenAsked", [] (Scenario& s) { s.offer.add ("Premium", "2.0.0"); s.offer.add ("Premium", "2.1.0"); s.offer.control ("Premium", "2.1.0", ".rollout", juce::String (nv::test::nowSeconds() + 86400) + " 7"); s.holdTicket ("0000000000000000"); return servedAgain (s, [&] { return s.install ("Premium", { nv::ReleaseChannel::stable, true }); }); },
      "Premium 2.1.0 of root 1" },
    { "LetsAWithdrawnReleaseGoBack", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.offer.add ("Free", "1.5.0"); s.serve(); s.install ("Free"); s.offer.control ("Free", "1.5.0", ".withdrawn", ""); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.4.0 of root 1" },
    { "RefusesADowngradeFromAReleaseNotWithdrawn", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); s.offer.add ("Free", "1.5.0"); s.serve(); s.install ("Free"); s.offer.withdraw ("Free", "1.5.0"); s.offer.control ("Free", "1.4.9", ".withdrawn", ""); return servedAgain (s, [&] { return s.install ("Free"); }); },
      "A newer edition is already installed. Downgrades are blocked." },
    { "PicksUpARootRotation", [] (Scenario& s) { s.offer.add ("Free", "1.4.0"); nv::test::writeText (s.offer.roots / "2.json", signedRoot (2, releaseB, { publicKey (releaseA) }, { r1, r3 })); s.offer.signingKey = releaseB; return servedAgain (s, [&] { return s.install ("Free"); }); },
      "Free 1.4.0 of root 2" },
};
// clang-format on

void PrintTo (const SiteCase& row, std::ostream* out)
{
    *out << row.name;
}

enum class SiteKind
{
    // The first is a published tree behind nginx, the second the tool's own serve command.
    nginx,
    serve
};

void PrintTo (SiteKind kind, std::ostream* out)
{
    *out << (kind == SiteKind::nginx ? "nginx" : "serve");
}

class ReleaseSite : public testing::TestWithParam<std::tuple<SiteKind, SiteCase>>
{
};

TEST_P (ReleaseSite, AnswersTheInstallerAsTheOtherService)
{
    // Each combination builds a fresh site and a fresh machine, so no installed version or adopted
    // root carries over between rows.
    const auto& [kind, row] = GetParam();
    std::unique_ptr<Site> site;

    if (kind == SiteKind::nginx)
        site = std::make_unique<PublishedSite>();
    else
        site = std::make_unique<ServedSite>();

    // The scenario takes over the site, so the local pointer is empty from here on.
    Scenario scenario (std::move (site));
    EXPECT_EQ (row.run (scenario), row.expected);
}

// Two kinds of site times seven rows make fourteen tests, with names such as NginxInstallsFree and
// ServeInstallsFree.
INSTANTIATE_TEST_SUITE_P (Rows, ReleaseSite,
                          testing::Combine (testing::Values (SiteKind::nginx, SiteKind::serve),
                                            testing::ValuesIn (siteCases)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param) == SiteKind::nginx ? "Nginx" : "Serve")
                                     + std::get<1> (info.param).name;
                          });
} // namespace

namespace
{
/** A request as an installer, or anybody, may send it. */
struct RawRequest
{
    const char* name;
    const char* method;
    // The body is a std::string because one row holds a zero byte, which a plain C string would
    // end at. That row also passes its length of 3 explicitly.
    std::string path, body;
    /** A Range header, and an If-Range header: "current" gives the validator the same server
        gives the whole answer. */
    std::string range = {}, ifRange = {};
};

// The depth counts the enclosing object, so 31 gives 30 nested arrays and 65 gives 64. It must be
// at least 2, as a depth of 1 would leave "deep" without a value.
std::string nested (int depth)
{
    return "{\"product\": \"tessary-free\", \"platform\": \"windows-x64\", \"deep\": " + std::string (depth - 1, '[')
           + std::string (depth - 1, ']') + "}";
}

// The closing brace is left off on purpose: rows append a further member and then the brace, so
// each differs from a valid check by that member alone.
const std::string freeCheck = R"({"product": "tessary-free", "platform": "windows-x64")";

// clang-format off
const RawRequest rawRequests[] = {
    { "the update check", "POST", "/api/tessary/updates", freeCheck + "}" },
    { "an unknown product", "POST", "/api/tessary/updates", R"({"product": "tessary-pro", "platform": "windows-x64"})" },
    { "an unknown platform", "POST", "/api/tessary/updates", R"({"product": "tessary-free", "platform": "linux"})" },
    { "a platform with no release", "POST", "/api/tessary/updates", R"({"product": "tessary-free", "platform": "macos-universal"})" },
    { "no JSON", "POST", "/api/tessary/updates", "not json" },
    { "no body", "POST", "/api/tessary/updates", "" },
    { "an array", "POST", "/api/tessary/updates", "[" + freeCheck + "}]" },
    { "a member given twice", "POST", "/api/tessary/updates", freeCheck + R"(, "product": "tessary-free"})" },
    { "an empty member name", "POST", "/api/tessary/updates", freeCheck + R"(, "": 1})" },
    { "a zero character", "POST", "/api/tessary/updates", freeCheck + R"(, "note": "a\u0000b"})" },
    { "the largest 64-bit integer", "POST", "/api/tessary/updates", freeCheck + R"(, "n": -9223372036854775808})" },
    { "an integer beyond 64 bits", "POST", "/api/tessary/updates", freeCheck + R"(, "n": 9223372036854775808})" },
    { "a number beyond a double", "POST", "/api/tessary/updates", freeCheck + R"(, "n": 1e400})" },
    { "a number with a leading zero", "POST", "/api/tessary/updates", freeCheck + R"(, "n": 01})" },
    { "a number ending in its point", "POST", "/api/tessary/updates", freeCheck + R"(, "n": 1.})" },
    { "a number starting with its point", "POST", "/api/tessary/updates", freeCheck + R"(, "n": .5})" },
    { "a number starting with its point in an array", "POST", "/api/tessary/updates", freeCheck + R"(, "n": [1, .5e1]})" },
    { "a negative number starting with its point", "POST", "/api/tessary/updates", freeCheck + R"(, "n": -.5})" },
    { "a number with a plus sign", "POST", "/api/tessary/updates", freeCheck + R"(, "n": +1})" },
    { "a letter beyond ASCII", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9\"}" },
    { "a byte that is no UTF-8", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xff\"}" },
    { "a byte that is no UTF-8 in a member name", "POST", "/api/tessary/updates", freeCheck + ", \"\xfe\": 1}" },
    { "an overlong encoding", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xc0\xaf\"}" },
    { "an overlong encoding of three bytes", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xe0\x80\xaf\"}" },
    { "a lone continuation byte", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\x80\"}" },
    { "a sequence cut short", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xe2\x82\"}" },
    { "a surrogate in UTF-8", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xed\xa0\x80\"}" },
    { "a code point beyond Unicode", "POST", "/api/tessary/updates", freeCheck + ", \"note\": \"\xf4\x90\x80\x80\"}" },
    { "the Premium download with a byte that is no UTF-8", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.0.0", "note": ")" + std::string ("\x80") + "\"}" },
    { "a surrogate pair", "POST", "/api/tessary/updates", freeCheck + R"(, "note": "\ud83c\udfb9"})" },
    { "a lone surrogate", "POST", "/api/tessary/updates", freeCheck + R"(, "note": "\ud800"})" },
    { "a zero byte after the object", "POST", "/api/tessary/updates", freeCheck + std::string ("}\0 ", 3) },
    { "a product that is a number", "POST", "/api/tessary/updates", R"({"product": 5, "platform": "windows-x64"})" },
    { "a product that is an object", "POST", "/api/tessary/updates", R"({"product": {}, "platform": "windows-x64"})" },
    { "31 levels deep", "POST", "/api/tessary/updates", nested (31) },
    { "65 levels deep", "POST", "/api/tessary/updates", nested (65) },
    { "a body over 64 KiB", "POST", "/api/tessary/updates", freeCheck + std::string (70000, ' ') + "}" },
    { "the update check as a GET", "GET", "/api/tessary/updates", "" },
    { "the Free download", "GET", "/api/download/tessary-free?platform=windows", "" },
    { "the Free download for a platform with none", "GET", "/api/download/tessary-free?platform=mac", "" },
    { "the Free download for an unknown platform", "GET", "/api/download/tessary-free?platform=../../etc", "" },
    { "the Free download as a POST", "POST", "/api/download/tessary-free?platform=windows", "{}" },
    { "the Premium download", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.0.0"})" },
    { "the Premium download of another version", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "1.9.0"})" },
    { "the Premium download without a version", "POST", "/api/tessary/installer/download", R"({"platform": "windows"})" },
    { "the Premium download of a version that is no text", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": true})" },
    { "the Premium download of a version that is a number", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": 2.0})" },
    { "the Premium download for an unknown platform", "POST", "/api/tessary/installer/download", R"({"platform": "linux", "version": "2.0.0"})" },
    { "the Free download from a byte on", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=1000-" },
    { "the Free download from a byte on under its validator", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=1000-", "current" },
    { "the Free download from a byte on under another validator", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=1000-", "\"republished\"" },
    { "the Free download's last byte", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=-1" },
    { "the Free download's first bytes", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=0-99" },
    { "the Free download in two ranges", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=0-9,20-29" },
    { "the Free download from past its end", "GET", "/api/download/tessary-free?platform=windows", "", "bytes=99999999-" },
    { "the Premium download from a byte on under its validator", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.0.0"})", "bytes=1000-", "current" },
    { "the Premium download of another version from a byte on", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "1.9.0"})", "bytes=10-" },
    { "the update check from a byte on", "POST", "/api/tessary/updates", freeCheck + "}", "bytes=10-" },
    { "a package by name", "GET", "/api/tessary/packages/Norvane-Tessary-Premium-2.0.0-Windows-x64-STABLE.zip", "" },
    { "a package by name, some bytes under its validator", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "", "bytes=100-199", "current" },
    { "a package by name, some bytes under another validator", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "", "bytes=100-199", "\"republished\"" },
    { "a package by name, its last bytes", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "", "bytes=-22" },
    { "a package by name from past its end", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "", "bytes=99999999-" },
    { "a package by a name not offered", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.3.0-Windows-x64-STABLE.zip", "" },
    { "a package by name as a POST", "POST", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "{}" },
    { "a package by the name of a file beside it", "GET", "/api/tessary/packages/site.json", "" },
    { "a root from a byte on", "GET", "/api/tessary/roots/2.json", "", "bytes=10-" },
    { "a root", "GET", "/api/tessary/roots/2.json", "" },
    { "a root not published", "GET", "/api/tessary/roots/3.json", "" },
    { "a root as a POST", "POST", "/api/tessary/roots/2.json", "{}" },
    { "a root by another name", "GET", "/api/tessary/roots/02.json", "" },
    { "a root that is a link", "GET", "/api/tessary/roots/9.json", "" },
    { "a path nobody asks for", "GET", "/api/", "" },
    { "a package by its file", "GET", "/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "" },
    { "a way out of the tree", "GET", "/api/download/../../etc/passwd", "" },
    { "the update check on the beta channel", "POST", "/api/tessary/updates", R"({"product": "tessary-premium", "platform": "windows-x64", "channel": "beta"})" },
    { "the update check on a channel without a beta", "POST", "/api/tessary/updates", freeCheck + R"(, "channel": "beta"})" },
    { "the update check on a channel nobody knows", "POST", "/api/tessary/updates", R"({"product": "tessary-premium", "platform": "windows-x64", "channel": "nightly"})" },
    { "the update check on a channel that is a number", "POST", "/api/tessary/updates", R"({"product": "tessary-premium", "platform": "windows-x64", "channel": 1})" },
    { "the Premium download of the beta", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.1.0-beta.1"})" },
    { "the beta by name", "GET", "/api/tessary/packages/Norvane-Tessary-Premium-2.1.0-beta.1-Windows-x64-BETA.zip", "" },
    { "the release rolling out by name", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip", "" },
    { "a withdrawn release by name", "GET", "/api/tessary/packages/Norvane-Tessary-Premium-2.0.1-Windows-x64-STABLE.zip", "" },
    { "the Premium download of a withdrawn release", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.0.1"})" },
    { "a file of the site through the handlers' way to packages", "GET", "/published/immutable/published-packages.sha256", "" },
};

/** How long caches may keep the answers to requests above, as docs/releasing.md gives it
    ("Behind a CDN"). */
const std::pair<const char*, const char*> lifetimes[] = {
    { "the update check", "no-store" },
    { "a platform with no release", "no-store" },
    { "no JSON", "no-store" },
    { "the update check as a GET", "no-store" },
    { "a body over 64 KiB", "no-store" },
    { "the Free download", "public, no-cache" },
    { "the Free download from a byte on under its validator", "public, no-cache" },
    { "the Free download from past its end", "no-store" },
    { "the Free download for a platform with none", "no-store" },
    { "the Premium download", "no-store" },
    { "the Premium download from a byte on under its validator", "no-store" },
    { "the Premium download of another version", "no-store" },
    { "a package by name", "public, max-age=31536000, immutable, expiring in 365 days" },
    { "a package by name, some bytes under its validator", "public, max-age=31536000, immutable, expiring in 365 days" },
    { "a package by name from past its end", "no-store" },
    { "a package by a name not offered", "no-store" },
    { "a root", "public, max-age=31536000, immutable, expiring in 365 days" },
    { "a root not published", "public, max-age=600" },
    { "a root that is a link", "public, max-age=600" },
    { "a root as a POST", "no-store" },
    { "a path nobody asks for", "no-store" },
    { "a file of the site through the handlers' way to packages", "no-store" },
    { "the update check on the beta channel", "no-store" },
    { "the Premium download of the beta", "no-store" },
    { "the beta by name", "public, max-age=31536000, immutable, expiring in 365 days" },
    { "the release rolling out by name", "public, max-age=31536000, immutable, expiring in 365 days" },
    { "a withdrawn release by name", "no-store" },
};
// clang-format on

/** What an answer tells caches: its Cache-Control, each one it gives, and how many days from
    now its Expires is, where it gives one. */
std::string lifetimeOf (const httplib::Response& answer)
{
    std::string said;

    for (auto [header, end] = answer.headers.equal_range ("Cache-Control"); header != end; ++header)
        said += (said.empty() ? "" : " and ") + header->second;

    if (! answer.has_header ("Expires"))
        return said.empty() ? "nothing" : said;

    std::istringstream date (answer.get_header_value ("Expires"));
    date.imbue (std::locale::classic());
    std::tm parts {};
    date >> std::get_time (&parts, "%a, %d %b %Y %H:%M:%S GMT");

    if (date.fail())
        return said + ", expiring at " + answer.get_header_value ("Expires");

    const auto days = std::lround ((double) (timegm (&parts) - nv::test::nowSeconds()) / 86400.0);
    return said + ", expiring in " + std::to_string (days) + " days";
}

/** The version an update check's answer signs, and the rollout's after a ">" when it nests one;
    the edition and version of a package sent. */
std::string offeredIn (const RawRequest& request, const httplib::Response& answer)
{
    if (answer.status != 200)
        return {};

    if (request.path == "/api/tessary/updates")
    {
        const auto envelope = juce::JSON::parse (juce::String (answer.body));
        const auto versionOf = [] (const juce::var& signedEnvelope)
        { return juce::JSON::parse (signedEnvelope["payload"].toString())["version"].toString(); };
        const auto rollout = envelope["rollout"].toString();
        return " "
               + (versionOf (envelope) + (rollout.isEmpty() ? "" : ">" + versionOf (juce::JSON::parse (rollout))))
                     .toStdString();
    }

    // A package's entries lie in a folder named after its release.
    juce::ZipFile zip (new juce::MemoryInputStream (answer.body.data(), answer.body.size(), false), true);
    const auto* first = zip.getEntry (0);
    return first == nullptr ? std::string()
                            : " " + first->filename.upToFirstOccurrenceOf ("/", false, false).toStdString();
}

/** The status, the content type of an answer with content, the text of a refusal that gives
    one, and of a part: its Content-Range and how many bytes it holds; what an answer offers
    (offeredIn); then, after "; caches: ",
    what it tells caches. What else a server says of a status (nginx's page of it, say) is no
    answer's. */
juce::String answerTo (const juce::String& origin, const RawRequest& request)
{
    httplib::SSLClient client ("127.0.0.1", juce::URL (origin).getPort());
    client.set_ca_cert_path (nv::test::testAuthority().getFullPathName().toRawUTF8());
    const bool get = std::string (request.method) == "GET";
    const auto send = [&] (const httplib::Headers& headers)
    {
        return get ? client.Get (request.path, headers)
                   : client.Post (request.path, headers, request.body, "application/json");
    };

    httplib::Headers headers;

    if (! request.range.empty())
        headers.emplace ("Range", request.range);

    if (request.ifRange == "current")
    {
        const auto whole = send ({});

        if (! whole)
            return "no answer";

        headers.emplace ("If-Range", whole->get_header_value ("ETag"));
    }
    else if (! request.ifRange.empty())
    {
        headers.emplace ("If-Range", request.ifRange);
    }

    const auto answer = send (headers);

    if (! answer)
        return "no answer";

    const auto status = answer->status;
    const auto type = status == 200 || status == 206 ? " " + answer->get_header_value ("Content-Type") : std::string();
    const auto refusal = answer->get_header_value ("Content-Type").rfind ("text/plain", 0) == 0;
    const auto text = status != 200 && status != 206 && refusal ? " " + answer->body : std::string();
    const auto part =
        status == 206 || status == 416 ? " [" + answer->get_header_value ("Content-Range") + "]" : std::string();
    const auto length = status == 206 ? " " + std::to_string (answer->body.size()) : std::string();
    return juce::String (status) + type + text + part + length + offeredIn (request, *answer)
           + "; caches: " + lifetimeOf (*answer);
}

// Installers and anybody else meet the same statuses, the same types of content and the same
// refusals, with the request bodies read by the same rules.
TEST (ReleaseSite, NginxAnswersEveryRequestAsServeDoes)
{
    Offer offer;
    offer.add ("Free", "1.4.0");
    offer.add ("Premium", "2.0.0");
    // A beta, a rollout under way and a withdrawn release, each where a channel or a version may ask.
    offer.add ("Premium", "2.1.0-beta.1");
    offer.add ("Free", "1.5.0");
    offer.control ("Free", "1.5.0", ".rollout", juce::String (nv::test::nowSeconds() - 86400) + " 7");
    offer.add ("Premium", "2.0.1");
    offer.control ("Premium", "2.0.1", ".withdrawn", "");
    nv::test::writeText (offer.roots / "2.json", signedRoot (2, releaseB, {}, { r1, r3 }));
    offer.signingKey = releaseB;

    PublishedSite published;
    ServedSite served;
    const auto nginx = published.serve (offer);
    const auto serve = served.serve (offer);
    ASSERT_TRUE (nginx.isNotEmpty() && serve.isNotEmpty());

    // A link planted among the roots each serves from, after publish, which refuses one; the
    // roots beside it still come through the live tree's link ("a root").
    ASSERT_TRUE ((offer.roots / "2.json").createSymbolicLink (offer.roots / "9.json", true));
    const auto liveRoots = published.site.getChildFile ("current/roots");
    ASSERT_TRUE (liveRoots.getChildFile ("2.json").createSymbolicLink (liveRoots.getChildFile ("9.json"), true));

    for (const auto& request : rawRequests)
    {
        const auto fromServe = answerTo (serve, request);
        EXPECT_EQ (answerTo (nginx, request), fromServe) << request.name;
        EXPECT_NE (fromServe, "no answer") << request.name;
    }

    for (const auto& [name, lifetime] : lifetimes)
    {
        const auto request =
            std::find_if (std::begin (rawRequests), std::end (rawRequests),
                          [name = name] (const RawRequest& row) { return std::string (row.name) == name; });
        ASSERT_NE (request, std::end (rawRequests)) << name;
        EXPECT_EQ (answerTo (serve, *request).fromFirstOccurrenceOf ("; caches: ", false, false),
                   juce::String (lifetime))
            << name;
    }
}
} // namespace

namespace
{
// A monitor polls /health.json, which every publish writes beside the trees: nginx serves the
// file as it stands, kept by no cache, and says when there is none yet.
TEST (ReleaseSite, NginxServesTheSitesHealth)
{
    Offer offer;
    offer.add ("Free", "1.4.0");
    PublishedSite published;
    const auto origin = published.serve (offer);
    ASSERT_TRUE (origin.isNotEmpty());
    const auto health = published.site.getChildFile ("health.json");
    const RawRequest poll { "the health", "GET", "/health.json", "" };

    ASSERT_TRUE (health.deleteFile());
    EXPECT_EQ (answerTo (origin, poll),
               juce::String (
                   "404 No health.json yet: norvane-release publish writes it on every run.\n; caches: no-store"));

    const juce::String written = R"({"run": 1799999999, "runAt": "2027-01-03T23:40:00Z", "failures": []})"
                                 "\n";
    nv::test::writeText (health, written);
    EXPECT_EQ (answerTo (origin, poll), juce::String ("200 application/json; caches: no-store"));
    EXPECT_EQ (answerTo (origin, { "the health as a POST", "POST", "/health.json", "{}" }),
               juce::String ("404; caches: no-store"));

    httplib::SSLClient client ("127.0.0.1", published.nginx->getPort());
    client.set_ca_cert_path (nv::test::testAuthority().getFullPathName().toRawUTF8());
    const auto answer = client.Get ("/health.json");
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->body, written.toStdString());
}

/** A live tree damaged after publish, what a request then meets, and what the error log says
    of it: this file and the handler, then the tree's own path, then what of it failed. */
struct DamagedTree
{
    const char* name;
    std::function<void (const juce::File& live)> damage;
    RawRequest request;
    const char* loggedBefore;
    const char* loggedAfter;
};

const RawRequest updateCheck { "the update check", "POST", "/api/tessary/updates", freeCheck + "}" };

// clang-format off
const DamagedTree damagedTrees[] = {
    { "an index that is gone", [] (const juce::File& live) { live.getChildFile ("site.json").deleteFile(); }, updateCheck,
      "norvane-release.js: updateCheck: cannot read ", "/site.json: No such file or directory" },
    { "an index that is no JSON", [] (const juce::File& live) { nv::test::writeText (live.getChildFile ("site.json"), "not json"); },
      { "the Free download", "GET", "/api/download/tessary-free?platform=windows", "" },
      "norvane-release.js: openDownload: ", "/site.json is not the index publish writes: " },
    { "an index of something else", [] (const juce::File& live) { nv::test::writeText (live.getChildFile ("site.json"), "{}"); },
      { "the Premium download", "POST", "/api/tessary/installer/download", R"({"platform": "windows", "version": "2.0.0"})" },
      "norvane-release.js: versionedDownload: ", "/site.json is not the index publish writes: it has no products" },
    { "an envelope that is gone", [] (const juce::File& live) { live.getChildFile ("updates/tessary-free/windows-x64.json").deleteFile(); }, updateCheck,
      "norvane-release.js: updateCheck: cannot read ", "/updates/tessary-free/windows-x64.json: No such file or directory" },
    { "an envelope that is a link out of the tree", [] (const juce::File& live) { const auto envelope = live.getChildFile ("updates/tessary-free/windows-x64.json"); nv::test::writeText (live.getSiblingFile ("outside.json"), "{\"secret\": 1}"); envelope.deleteFile(); live.getSiblingFile ("outside.json").createSymbolicLink (envelope, true); }, updateCheck,
      "norvane-release.js: updateCheck: refuses ", "/updates/tessary-free/windows-x64.json: it leads outside the tree or through a link" },
    { "an index that names a file outside the tree", [] (const juce::File& live) { const auto index = live.getChildFile ("site.json"); nv::test::writeText (index, index.loadFileAsString().replace ("updates/tessary-free/windows-x64.json", "../../../../../../etc/hostname")); }, updateCheck,
      "norvane-release.js: updateCheck: refuses ", "/etc/hostname: it leads outside the tree or through a link" },
    { "no live tree", [] (const juce::File& live) { live.getSiblingFile ("current").deleteFile(); },
      { "a package by name", "GET", "/api/tessary/packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip", "" },
      "norvane-release.js: packageByName: no tree is live: ", "/current leads nowhere" },
};
// clang-format on

// A handler that cannot read the live tree answers 500 with a line of reason, and the error log
// names the handler's file, the handler and what of the tree it could not read.
TEST (ReleaseSite, NginxNamesWhatOfTheTreeItCouldNotRead)
{
    for (const auto& row : damagedTrees)
    {
        Offer offer;
        offer.add ("Free", "1.4.0");
        offer.add ("Premium", "2.0.0");
        PublishedSite published;
        const auto origin = published.serve (offer);
        ASSERT_TRUE (origin.isNotEmpty())
            << row.name << ": " << (published.nginx != nullptr ? published.nginx->errors() : "");
        const auto live = published.site.getChildFile ("current").getLinkedTarget();
        row.damage (live);

        EXPECT_EQ (answerTo (origin, row.request),
                   juce::String ("500 The release service cannot read its live tree.\n; caches: no-store"))
            << row.name;

        juce::String logged;
        nv::test::eventually (
            [&]
            {
                logged = published.nginx->errors().fromFirstOccurrenceOf (row.loggedBefore, true, false);
                return logged.isNotEmpty();
            });
        logged = logged.upToFirstOccurrenceOf (",", false, false);
        EXPECT_TRUE (logged.startsWith (row.loggedBefore)) << row.name << ": " << published.nginx->errors();
        EXPECT_TRUE (logged.contains (row.loggedAfter)) << row.name << ": " << logged;
    }
}

/** What the access log says of a request after the time and the address, up to the client's
    name: the request as it came, the status, the bytes sent, the range and the If-Range, and
    what an update check asked for. */
juce::String loggedRequest (const juce::String& line)
{
    return line.fromFirstOccurrenceOf ("] ", false, false).upToFirstOccurrenceOf (" agent=", false, false);
}

// The access log shows a request as it came and the answer as it went: the Premium download a
// POST, and its part a 206 of the part's bytes, with the range and If-Range asked; an update
// check with the product, the platform and the channel it asked for.
TEST (ReleaseSite, NginxLogsEachRequestAsItCameAndTheAnswerAsItWent)
{
    Offer offer;
    offer.add ("Premium", "2.0.0");
    PublishedSite published;
    ASSERT_TRUE (published.serve (offer).isNotEmpty());

    httplib::SSLClient client ("127.0.0.1", published.nginx->getPort());
    client.set_ca_cert_path (nv::test::testAuthority().getFullPathName().toRawUTF8());
    const std::string download = R"({"platform": "windows", "version": "2.0.0"})";
    const auto whole = client.Post ("/api/tessary/installer/download", download, "application/json");
    ASSERT_TRUE (whole && whole->status == 200);
    const auto tag = whole->get_header_value ("ETag");
    const auto part = client.Post ("/api/tessary/installer/download",
                                   { { "Range", "bytes=1000-" }, { "If-Range", tag } }, download, "application/json");
    ASSERT_TRUE (part && part->status == 206);

    juce::StringArray checks;

    for (const auto* check : { R"({"product": "tessary-premium", "platform": "windows-x64", "channel": "beta"})",
                               R"({"product": "tessary-free", "platform": "windows-x64"})", R"({"product": 5})" })
    {
        const auto answer = client.Post ("/api/tessary/updates", check, "application/json");
        ASSERT_TRUE (answer);
        checks.add ("\"POST /api/tessary/updates HTTP/1.1\" " + juce::String (answer->status) + " "
                    + juce::String (answer->body.size()) + " range=\"-\" if_range=\"-\" ");
    }

    const juce::String premium = "\"POST /api/tessary/installer/download HTTP/1.1\" ";
    const juce::String askedNothing = " product=\"-\" platform=\"-\" channel=\"-\"";
    const juce::StringArray expected {
        premium + "200 " + juce::String (whole->body.size()) + " range=\"-\" if_range=\"-\"" + askedNothing,
        premium + "206 " + juce::String (part->body.size()) + " range=\"bytes=1000-\" if_range=\""
            + juce::String (tag).replace ("\"", "\\x22") + "\"" + askedNothing,
        checks[0] + "product=\"tessary-premium\" platform=\"windows-x64\" channel=\"beta\"",
        checks[1] + "product=\"tessary-free\" platform=\"windows-x64\" channel=\"-\"",
        checks[2] + "product=\"-\" platform=\"-\" channel=\"-\"",
    };

    // nginx writes a request's line once it has answered it, maybe after the client has read the answer.
    juce::StringArray logged;
    nv::test::eventually (
        [&]
        {
            logged.clear();

            for (const auto& line : published.nginx->accessLog())
                if (line.contains ("\"POST "))
                    logged.add (loggedRequest (line));

            return logged.size() >= expected.size();
        });
    EXPECT_EQ (logged.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

/** The versions of Free whose package answers by name at the address, for a request that names
    the host. */
juce::String freeVersionsOffered (const std::string& address, int port, const std::string& host)
{
    httplib::SSLClient client (address, port);
    // The test certificate names 127.0.0.1 alone; what matters here is which site answers.
    client.enable_server_certificate_verification (false);
    juce::StringArray versions;

    for (const char* version : { "1.4.0", "1.5.0" })
    {
        const auto answer =
            client.Get (("/api/tessary/packages/" + nv::packageFileName ("Free", version, "windows-x64")).toStdString(),
                        { { "Host", host } });

        if (! answer)
            return "no answer";

        if (answer->status == 200)
            versions.add (version);
    }

    return versions.joinIntoString (", ");
}

// A staging site beside production in one nginx: each site of its own name answers, on IPv4 and
// IPv6, the names given to it from its own site folder.
TEST (ReleaseSite, SitesOfTheirOwnNamesShareOneNginx)
{
    Offer production, staging;
    production.add ("Free", "1.4.0");
    staging.add ("Free", "1.5.0");
    ScratchFolder productionSite, stagingSite;
    ASSERT_EQ (publishInto (productionSite.get(), production).exitCode, 0);
    ASSERT_EQ (publishInto (stagingSite.get(), staging).exitCode, 0);

    nv::test::NginxSite nginx (
        { { productionSite.get(),
            { "--listen", "[::1]:{port}", "--server-name", "releases.test", "--server-name", "www.releases.test" } },
          { stagingSite.get(),
            { "--listen", "[::1]:{port}", "--name", "norvane-staging", "--server-name", "staging.test" } } });
    ASSERT_TRUE (nginx.isListening()) << nginx.errors();

    for (const auto* address : { "127.0.0.1", "::1" })
    {
        EXPECT_EQ (freeVersionsOffered (address, nginx.getPort(), "releases.test"), "1.4.0") << address;
        EXPECT_EQ (freeVersionsOffered (address, nginx.getPort(), "www.releases.test"), "1.4.0") << address;
        EXPECT_EQ (freeVersionsOffered (address, nginx.getPort(), "staging.test"), "1.5.0") << address;
    }
}
} // namespace

namespace
{
// A site that names no server answers every name on its addresses: it is their default server,
// which nginx lets one site alone be, so that a second such site fails loudly rather than answer
// the first one's installers from its own tree.
TEST (ReleaseSite, ASiteThatNamesNoServerIsTheOneDefaultOfItsAddresses)
{
    Offer production, staging;
    production.add ("Free", "1.4.0");
    staging.add ("Free", "1.5.0");
    ScratchFolder productionSite, stagingSite;
    ASSERT_EQ (publishInto (productionSite.get(), production).exitCode, 0);
    ASSERT_EQ (publishInto (stagingSite.get(), staging).exitCode, 0);

    nv::test::NginxSite both ({ { stagingSite.get(), { "--name", "norvane-staging" } }, { productionSite.get(), {} } });
    EXPECT_FALSE (both.isListening());
    EXPECT_TRUE (both.errors().contains ("duplicate default server")) << both.errors();

    nv::test::NginxSite named ({ { stagingSite.get(), { "--name", "norvane-staging" } },
                                 { productionSite.get(), { "--server-name", "releases.test" } } });
    ASSERT_TRUE (named.isListening()) << named.errors();
    EXPECT_EQ (freeVersionsOffered ("127.0.0.1", named.getPort(), "releases.test"), "1.4.0");
    EXPECT_EQ (freeVersionsOffered ("127.0.0.1", named.getPort(), "other.test"), "1.5.0");

    // A quote would end a quoted value, or begin one, in the configuration.
    for (const char* value : { "'releases.test", "releases.test'" })
    {
        const auto rendered = nv::test::runProcess ({ NV_SOURCE_DIR "/tools/deploy/render-nginx-site.sh", "--site",
                                                      productionSite.get().getFullPathName(), "--certificate", "/c.pem",
                                                      "--certificate-key", "/k.pem", "--server-name", value });
        EXPECT_EQ (rendered.exitCode, 2) << value;
        EXPECT_TRUE (rendered.err.contains ("cannot stand in an nginx configuration")) << rendered.err;
    }
}
} // namespace

namespace
{
// Installs run against nginx while publish switches the tree again and again, each time to newer
// releases of both editions. Every install ends with its release installed and a receipt that
// verifies, or finds that the release changed and looks up again; none meets a package that is
// not the signed one, as a request that saw half of one tree and half of another would.
TEST (ReleaseSite, InstallsWhilePublishSwitchesTheTree)
{
    constexpr int minPublishes = 10, minInstallsEach = 3, maxAttemptsEach = 200, sampleBytes = 1 << 20;
    const char* const editions[] = { "Free", "Free", "Premium", "Premium" };

    Offer offer;
    const auto offerVersion = [&] (int release)
    {
        nv::test::publishTestPackage (offer.packages.get(), "Free", "1.0." + juce::String (release), "windows-x64",
                                      sampleBytes);
        nv::test::publishTestPackage (offer.packages.get(), "Premium", "2.0." + juce::String (release), "windows-x64",
                                      sampleBytes);
    };
    offerVersion (0);
    PublishedSite site;
    const auto origin = site.serve (offer);
    ASSERT_TRUE (origin.isNotEmpty());

    std::atomic<int> publishes { 0 };
    std::atomic<int> installersDone { 0 };
    std::vector<juce::StringArray> unexpected (std::size (editions));
    std::vector<int> installs (std::size (editions));
    std::atomic<int> changed { 0 };

    // The publishes run the command's own code on a thread: a program started meanwhile would
    // hold, until it executes, a copy of every descriptor of this process, an installer's lock
    // among them, and that installer's next install would find its lock taken.
    std::thread publisher (
        [&]
        {
            while (publishes < minPublishes || installersDone < (int) std::size (editions))
            {
                offerVersion (publishes + 1);

                try
                {
                    const auto outcome =
                        nv::vendor::publishSite ([] { return seedOf (releaseA); }, offer.packages.get(),
                                                 offer.roots.get(), site.site,
                                                 nv::vendor::defaultPublishedValiditySeconds, nv::test::nowSeconds());

                    if (! outcome.failures.isEmpty())
                    {
                        ADD_FAILURE() << outcome.failures.joinIntoString ("\n");
                        return;
                    }
                }
                catch (const nv::Failure& failure)
                {
                    ADD_FAILURE() << failure.what();
                    return;
                }

                ++publishes;
            }
        });

    std::vector<std::thread> installers;

    for (size_t i = 0; i < std::size (editions); ++i)
        installers.emplace_back (
            [&, i]
            {
                ScratchFolder state, plugins;
                auto installation = nv::test::installationOf (state.get(), plugins.get());
                installation.trustedRoot = signedRoot (1, releaseA, {}, { r1, r2 });
                installation.service = { origin, nv::test::testAuthority().getFullPathName() };
                bool counted = false;

                for (int attempt = 0; attempt < maxAttemptsEach && unexpected[i].isEmpty(); ++attempt)
                {
                    if (! counted && installs[i] >= minInstallsEach && publishes >= minPublishes)
                    {
                        counted = true;
                        ++installersDone;
                    }

                    if (counted)
                        break;

                    try
                    {
                        nv::Cancellation cancellation;
                        const auto release = nv::fetchLatestRelease (installation, editions[i]);
                        const auto installed = nv::runInstall (
                            installation, release, [] (const nv::Progress&) {}, cancellation);
                        const auto receipt = nv::readReceipt (installation, editions[i]);

                        if (receipt.version != installed.version || receipt.sha256 != release.sha256)
                            unexpected[i].add ("receipt of " + installed.version + " reads " + receipt.version);

                        ++installs[i];
                    }
                    catch (const nv::Failure& failure)
                    {
                        if (juce::String (failure.what()) != nv::releaseChanged)
                            unexpected[i].add (failure.what());
                        else
                            ++changed;
                    }
                }

                if (! counted)
                    ++installersDone;
            });

    for (auto& installer : installers)
        installer.join();

    publisher.join();

    EXPECT_GE (publishes, minPublishes);
    std::cout << publishes << " publishes; " << std::accumulate (installs.begin(), installs.end(), 0)
              << " installs, and " << changed << " that found the release changed" << std::endl;

    for (size_t i = 0; i < std::size (editions); ++i)
    {
        EXPECT_EQ (unexpected[i].joinIntoString ("\n"), "") << "installer " << i;
        EXPECT_GE (installs[i], minInstallsEach) << "installer " << i;
    }
}
} // namespace

namespace
{
struct RefusedPublish
{
    const char* name;
    std::function<void (Offer&)> change;
    const char* message;
    juce::StringArray extraArguments = {};
    /** What the live tree offers beside Premium 2.0.0 and root 1. */
    std::function<void (Offer&)> live = [] (Offer&) {};
    /** When given, a second publish follows the first, of the offer and the site as this leaves
        them: the live tree then replaces the one that served what the first offered. */
    std::function<void (Offer&, const juce::File& site)> republish = nullptr;
    /** What becomes of the site folder before the refused publish. */
    std::function<void (const juce::File& site)> damage = [] (const juce::File&) {};
};

/** The site's record of every package name it published, with the digest of its bytes. */
juce::File recordOf (const juce::File& site)
{
    return site.getChildFile ("published-packages.sha256");
}

/** A second publish after which the live tree no longer serves Premium 2.0.0. */
void supersedePremium (Offer& offer, const juce::File&)
{
    offer.add ("Premium", "2.1.0");
}

/** Offers Premium 2.0.0 again, with other bytes than the first publish's, and nothing newer. */
void premiumAgainWithOtherBytes (Offer& offer)
{
    offer.withdraw ("Premium", "2.1.0");
    offer.withdraw ("Premium", "2.0.0");
    nv::test::publishTestPackage (offer.packages.get(), "Premium", "2.0.0", "windows-x64", 4096);
}

/** Rewrites the site's record of published packages as damage gives it. */
std::function<void (const juce::File&)> damageRecord (std::function<juce::String (const juce::String&)> damage)
{
    return [damage] (const juce::File& site)
    { nv::test::writeText (recordOf (site), damage (recordOf (site).loadFileAsString())); };
}

// clang-format off
const RefusedPublish refusedPublishes[] = {
    { "roots that skip a version", [] (Offer& o) { nv::test::writeText (o.roots / "2.json", signedRoot (2, releaseA, {}, { r1, r2 })); nv::test::writeText (o.roots / "4.json", signedRoot (4, releaseA, {}, { r1, r2 })); },
      "Root 4.json does not follow the roots before it: Release keys not updated: the service offered root 4 as root 3" },
    { "a root named otherwise", [] (Offer& o) { nv::test::writeText (o.roots / "root-2.json", signedRoot (2, releaseA, {}, { r1, r2 })); },
      "root-2.json is not a root named as its version (2.json)." },
    { "no roots", [] (Offer& o) { (o.roots / "1.json").deleteFile(); },
      "No root 1 in " },
    { "roots that start after root 1", [] (Offer& o) { (o.roots / "1.json").deleteFile(); nv::test::writeText (o.roots / "2.json", signedRoot (2, releaseA, {}, { r1, r2 })); },
      "No root 1 in " },
    { "a root 1 that too few of its own keys signed", [] (Offer& o) { nv::test::writeText (o.roots / "1.json", signedRoot (1, releaseA, {}, { r1 })); },
      "Root 1.json cannot be the first root: Invalid trust root." },
    { "a root that is a link", [] (Offer& o) { nv::test::writeText (o.keys / "2.json", signedRoot (2, releaseA, {}, { r1, r2 })); (o.keys / "2.json").createSymbolicLink (o.roots / "2.json", true); },
      "2.json is a link: publish only the files themselves." },
    { "a root that is a link to a folder", [] (Offer& o) { (o.keys / "roots").createDirectory(); (o.keys / "roots").createSymbolicLink (o.roots / "2.json", true); },
      "2.json is a link: publish only the files themselves." },
    { "a root that is a link to nothing", [] (Offer& o) { (o.keys / "gone.json").createSymbolicLink (o.roots / "2.json", true); },
      "2.json is a link: publish only the files themselves." },
    { "a newest root without the release key", [] (Offer& o) { nv::test::writeText (o.roots / "2.json", signedRoot (2, releaseB, {}, { r1, r2 })); },
      "Root 2 does not list release key " },
    { "a newest root older than the live tree's", [] (Offer& o) { (o.roots / "3.json").deleteFile(); o.signingKey = releaseB; },
      " is root 2, but the live tree serves root 3: a fresh installer would trust again what root 3 may have dropped. Copy the roots up to 3.json back in.", {}, [] (Offer& o) { nv::test::writeText (o.roots / "2.json", signedRoot (2, releaseB, {}, { r1, r2 })); nv::test::writeText (o.roots / "3.json", signedRoot (3, releaseA, {}, { r1, r2 })); } },
    { "a root other than the live tree's of its version", [] (Offer& o) { nv::test::writeText (o.roots / "1.json", signedRoot (1, releaseA, {}, { r1, r3 })); },
      "Root 1.json is not the one the live tree serves: a published root is cached for ever and never changes." },
    { "envelopes valid for longer than installers take", [] (Offer&) {},
      "Envelopes must expire within 7200 seconds: installers refuse any that expire later.", { "--expires-in", "7201" } },
    { "an empty record of published packages", [] (Offer&) {},
      "published-packages.sha256 is damaged", {}, [] (Offer&) {}, nullptr, damageRecord ([] (const juce::String&) { return juce::String(); }) },
    { "a record of published packages cut short", [] (Offer&) {},
      "published-packages.sha256 is damaged", {}, [] (Offer&) {}, nullptr, damageRecord ([] (const juce::String& record) { return record.dropLastCharacters (20); }) },
    { "a record of published packages with a line of something else", [] (Offer&) {},
      "published-packages.sha256 is damaged", {}, [] (Offer&) {}, nullptr, damageRecord ([] (const juce::String& record) { return "Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip\n" + record; }) },
};
// clang-format on

/** What a site folder holds but its lock, sorted. */
juce::StringArray entriesOf (const juce::File& site)
{
    juce::StringArray entries;

    // Lists the top level only and does not follow links, so "current" counts as an entry of its
    // own. Hidden names are included, which is why the lock has to be taken out below and a
    // leftover link would be seen.
    for (const auto& entry : juce::RangedDirectoryIterator (site, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        entries.add (entry.getFile().getFileName());

    entries.removeString (".publish.lock");
    entries.sort (false);
    return entries;
}

juce::String liveTree (const juce::File& site)
{
    // "current" is a link, and the name of the folder it points to identifies the live tree.
    // Comparing names before and after a publish shows whether a switch happened.
    return site.getChildFile ("current").getLinkedTarget().getFileName();
}

/** The items of a JSON array; none for anything else. */
juce::Array<juce::var> itemsOf (const juce::var& array)
{
    return array.isArray() ? *array.getArray() : juce::Array<juce::var>();
}

/** The site's freshness file, read. */
juce::var healthOf (const juce::File& site)
{
    return juce::JSON::parse (site.getChildFile ("health.json").loadFileAsString());
}

/** The failure lines of the site's freshness file, one a line. */
juce::String failuresIn (const juce::File& site)
{
    const auto failures = healthOf (site)["failures"];

    if (! failures.isArray())
        return "(no failures in " + site.getChildFile ("health.json").getFullPathName() + ")";

    juce::StringArray lines;

    for (const auto& line : *failures.getArray())
        lines.add (line.toString());

    return lines.joinIntoString ("\n");
}

/** The lines a publish wrote to its error output, each without the tool's name before it. */
juce::String errorLines (const nv::test::ProcessResult& publish)
{
    const juce::String toolPrefix ("norvane-release: ");
    auto lines = juce::StringArray::fromLines (publish.err.trimEnd());
    lines.removeEmptyStrings();

    for (auto& line : lines)
        line = line.startsWith (toolPrefix) ? line.substring (toolPrefix.length()) : "(not the tool's) " + line;

    return lines.joinIntoString ("\n");
}

/** What the live tree's index offers: "Free 1.4.0, Premium 2.0.0". */
juce::String offeredBy (const juce::File& site)
{
    const auto index = juce::JSON::parse (site.getChildFile ("current/site.json").loadFileAsString());
    juce::StringArray offered;

    if (auto* products = index["releases"].getDynamicObject())
        for (const auto& product : products->getProperties())
            for (const auto& platform : product.value.getDynamicObject()->getProperties())
                offered.add (platform.value["edition"].toString() + " " + platform.value["version"].toString());

    offered.sort (false);
    return offered.joinIntoString (", ");
}

// A publish that finds anything amiss says what, and leaves the live tree as it was.
TEST (ReleaseSite, PublishRefusesWhatInstallersWouldNotTake)
{
    for (const auto& row : refusedPublishes)
    {
        ScratchFolder site;
        Offer offer;
        offer.add ("Premium", "2.0.0");
        row.live (offer);
        ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0) << row.name;
        juce::StringArray expected { "current", liveTree (site.get()), recordOf (site.get()).getFileName(),
                                     "health.json" };

        if (row.republish)
        {
            row.republish (offer, site.get());
            ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0) << row.name;
            expected.add (liveTree (site.get()));
        }

        expected.sort (false);
        const auto live = liveTree (site.get());

        row.change (offer);
        row.damage (site.get());
        const auto refused = publishInto (site.get(), offer, row.extraArguments);
        EXPECT_EQ (refused.exitCode, 1) << row.name;
        EXPECT_TRUE (refused.err.contains (row.message)) << row.name << ": " << refused.err;
        EXPECT_EQ (failuresIn (site.get()), errorLines (refused)) << row.name;
        EXPECT_EQ (liveTree (site.get()), live) << row.name;
        EXPECT_EQ (entriesOf (site.get()).joinIntoString (", "), expected.joinIntoString (", "))
            << row.name << ": a refused publish leaves nothing behind";
    }
}

// A record restored from a backup older than the live tree forgets nothing that went live since:
// the next publish takes in what the live tree serves, so that name keeps its bytes too.
TEST (ReleaseSite, PublishTakesInWhatWentLiveSinceARecordRestoredFromABackup)
{
    ScratchFolder site;
    Offer offer;
    offer.add ("Premium", "2.0.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    const auto backup = recordOf (site.get()).loadFileAsString();

    offer.add ("Premium", "2.1.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    nv::test::writeText (recordOf (site.get()), backup);
    offer.add ("Premium", "2.2.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);

    offer.withdraw ("Premium", "2.2.0");
    offer.withdraw ("Premium", "2.1.0");
    nv::test::publishTestPackage (offer.packages.get(), "Premium", "2.1.0", "windows-x64", 4096);
    const auto refused = publishInto (site.get(), offer);
    EXPECT_EQ (refused.exitCode, 3);
    EXPECT_TRUE (refused.err.contains ("Norvane-Tessary-Premium-2.1.0-Windows-x64-STABLE.zip was published before "
                                       "with other bytes"))
        << refused.err;
    EXPECT_EQ (offeredBy (site.get()), juce::String ("Premium 2.2.0")) << "the live tree's release stays";
}

// The live tree and the one it replaced stay, for requests begun on it; older trees and what a
// stopped publish left go.
TEST (ReleaseSite, PublishKeepsTheLiveTreeAndTheOneBefore)
{
    ScratchFolder site;
    Offer offer;
    offer.add ("Free", "1.4.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    const auto first = liveTree (site.get());
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    const auto second = liveTree (site.get());
    nv::test::writeText (site / "tree-0-stopped/site.json", "{}");
    ASSERT_TRUE (site.get().getChildFile (second).createSymbolicLink (site / ".current-stopped", true));
    nv::test::writeText (site / ".published-packages-stopped", "");

    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    const auto third = liveTree (site.get());

    juce::StringArray kept { "current", second, third, recordOf (site.get()).getFileName(), "health.json" };
    kept.sort (false);
    EXPECT_EQ (entriesOf (site.get()), kept);
    EXPECT_NE (first, second);
    EXPECT_TRUE (
        (site / third).getChildFile ("packages/Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip").existsAsFile());
}

/** The packages the live tree serves that the site's record does not hold with their digests. */
juce::String unrecorded (const juce::File& site)
{
    const auto record = juce::StringArray::fromLines (recordOf (site).loadFileAsString());
    juce::StringArray missing;

    for (const auto& entry : juce::RangedDirectoryIterator (site.getChildFile ("current/packages"), false))
        if (const auto file = entry.getFile(); ! record.contains (nv::fileSha256Hex (file) + "  " + file.getFileName()))
            missing.add (file.getFileName());

    return missing.joinIntoString (", ");
}

// Whatever rename a publish is killed at, the record already holds each package the live tree
// serves, and the next publish goes on from what it left.
TEST (ReleaseSite, PublishRecordsAPackageBeforeItGoesLive)
{
    for (int call = 1;; ++call)
    {
        ASSERT_LE (call, 10) << "a publish renames that often";
        ScratchFolder site;
        Offer offer;
        offer.add ("Premium", "2.0.0");
        ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);

        offer.add ("Free", "1.4.0");
        auto command = nv::test::straceCommand (
            { "-f", "-qq", "-o", "/dev/null", "--inject=rename:signal=KILL:when=" + juce::String (call) });
        command.addArray (publishCommand (site.get(), offer));
        const auto killed = nv::test::runProcess (command);
        EXPECT_EQ (unrecorded (site.get()), "") << "killed at rename " << call;

        const auto next = publishInto (site.get(), offer);
        EXPECT_EQ (next.exitCode, 0) << "after a kill at rename " << call << ": " << next.err;
        EXPECT_EQ (unrecorded (site.get()), "") << "after a kill at rename " << call;

        if (killed.exitCode == 0)
            break;
    }
}
} // namespace

namespace
{
struct PartialPublish
{
    const char* name;
    std::function<void (Offer&)> change;
    /** What the failure line says of the package, and what became of its edition. */
    const char* message;
    const char* outcome;
    /** What the new live tree offers. */
    const char* offered;
    /** What the live tree offers beside Premium 2.0.0 and root 1. */
    std::function<void (Offer&)> live = [] (Offer&) {};
    /** As in the refused publishes. */
    std::function<void (Offer&, const juce::File& site)> republish = nullptr;
};

/** Premium 2.1.0 with its bytes cut in half, as a copy still under way leaves it. */
void premiumCutShort (Offer& offer)
{
    const auto package = nv::test::publishTestPackage (offer.packages.get(), "Premium", "2.1.0");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (package.file.loadFileAsData (bytes));
    ASSERT_TRUE (package.file.replaceWithData (bytes.getData(), bytes.getSize() / 2));
}

// clang-format off
const PartialPublish partialPublishes[] = {
    { "a package whose contents are another release's", [] (Offer& o) { o.add ("Free", "1.4.0"); o.packages.get().getChildFile ("Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip").moveFileTo (o.packages / "Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip"); },
      "Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip does not hold the release its name gives: ", "Free for windows-x64 is left out: the live tree offers no release of it to keep.", "Premium 2.0.0" },
    { "a package published again with other bytes", [] (Offer& o) { o.withdraw ("Premium", "2.0.0"); nv::test::publishTestPackage (o.packages.get(), "Premium", "2.0.0", "windows-x64", 4096); },
      "Norvane-Tessary-Premium-2.0.0-Windows-x64-STABLE.zip is not the package the live tree serves under that name: a published package is cached for ever and never changes, so publish a new version instead.", "Premium for windows-x64 keeps offering 2.0.0 from the live tree, signed afresh.", "Premium 2.0.0" },
    { "a package under a name no release has", [] (Offer& o) { o.add ("Free", "1.4.0"); nv::test::writeText (o.packages / "Norvane-Tessary-Free-1.4-Windows-x64-STABLE.zip", "x"); },
      "Norvane-Tessary-Free-1.4-Windows-x64-STABLE.zip is not a package named as its release.", "", "Free 1.4.0, Premium 2.0.0" },
    { "a package that is a link", [] (Offer& o) { o.add ("Free", "1.4.0"); o.packages.get().getChildFile ("Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip").createSymbolicLink (o.packages / "Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip", true); },
      "Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip is a link: publish only the files themselves.", "Free for windows-x64 is left out", "Premium 2.0.0" },
    { "a package published before with other bytes, which the live tree no longer serves", premiumAgainWithOtherBytes,
      "Norvane-Tessary-Premium-2.0.0-Windows-x64-STABLE.zip was published before with other bytes; caches keep the first for ever: publish it under a new version (SHA-256 then ", "Premium for windows-x64 keeps offering 2.1.0 from the live tree", "Premium 2.1.0", [] (Offer&) {}, supersedePremium },
    { "the same, on a site published before publish kept a record", premiumAgainWithOtherBytes,
      "Norvane-Tessary-Premium-2.0.0-Windows-x64-STABLE.zip was published before with other bytes; caches keep the first for ever: publish it under a new version (SHA-256 then ", "Premium for windows-x64 keeps offering 2.1.0 from the live tree", "Premium 2.1.0", [] (Offer&) {}, [] (Offer& o, const juce::File& site) { recordOf (site).deleteFile(); supersedePremium (o, site); } },
    { "a package cut short beside a new one of the other edition", [] (Offer& o) { o.add ("Free", "1.4.1"); premiumCutShort (o); },
      "Norvane-Tessary-Premium-2.1.0-Windows-x64-STABLE.zip does not hold the release its name gives: ", "Premium for windows-x64 keeps offering 2.0.0 from the live tree, signed afresh.", "Free 1.4.1, Premium 2.0.0", [] (Offer& o) { o.add ("Free", "1.4.0"); } },
    { "a pipe under a package name, which no writer opens", [] (Offer& o) { ASSERT_EQ (mkfifo ((o.packages / "Norvane-Tessary-Premium-2.1.0-Windows-x64-STABLE.zip").getFullPathName().toRawUTF8(), 0644), 0); },
      "Norvane-Tessary-Premium-2.1.0-Windows-x64-STABLE.zip is not a regular file", "Premium for windows-x64 keeps offering 2.0.0 from the live tree, signed afresh.", "Premium 2.0.0" },
};
// clang-format on

/** The expiry of each envelope the site's freshness file lists. */
std::vector<juce::int64> envelopeExpiries (const juce::File& site)
{
    std::vector<juce::int64> expiries;
    const auto envelopes = healthOf (site)["envelopes"];
    EXPECT_TRUE (envelopes.isArray()) << site.getFullPathName();

    for (const auto& envelope : itemsOf (envelopes))
        expiries.push_back ((juce::int64) envelope["expires"]);

    return expiries;
}

// A bad package stops only its own edition and platform: they keep the live tree's release, signed
// afresh, or are left out where the live tree has none; everything else is renewed, and the run
// ends with exit code 3, its failures on the error output and in the freshness file.
TEST (ReleaseSite, PublishRenewsWhatItCanBesideABadPackage)
{
    for (const auto& row : partialPublishes)
    {
        ScratchFolder site;
        Offer offer;
        offer.add ("Premium", "2.0.0");
        row.live (offer);
        ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0) << row.name;

        if (row.republish)
        {
            row.republish (offer, site.get());
            ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0) << row.name;
        }

        const auto before = liveTree (site.get());
        row.change (offer);
        const auto start = nv::test::nowSeconds();
        const auto partial = publishInto (site.get(), offer);

        ASSERT_NE (partial.exitCode, -1) << row.name << ": publish did not end within " << publishDeadlineMs << " ms";
        EXPECT_EQ (partial.exitCode, 3) << row.name << ": " << partial.err;
        EXPECT_TRUE (partial.err.contains (row.message)) << row.name << ": " << partial.err;
        EXPECT_TRUE (partial.err.contains (row.outcome)) << row.name << ": " << partial.err;
        EXPECT_EQ (failuresIn (site.get()), errorLines (partial)) << row.name;
        EXPECT_NE (liveTree (site.get()), before) << row.name << ": the rest is renewed";
        EXPECT_EQ (offeredBy (site.get()), juce::String (row.offered)) << row.name;
        EXPECT_EQ (unrecorded (site.get()), "") << row.name << ": each package served has the bytes it went live with";

        for (const auto expires : envelopeExpiries (site.get()))
            EXPECT_GE (expires, start + nv::vendor::defaultPublishedValiditySeconds) << row.name << ": signed afresh";
    }
}

// A file still being copied in is never read: only a name that ends in ".zip" and does not begin
// with "." can be a package.
TEST (ReleaseSite, PublishPassesOverFilesBeingCopiedIn)
{
    ScratchFolder site;
    Offer offer;
    offer.add ("Free", "1.4.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);

    const auto name = nv::packageFileName ("Free", "1.5.0", "windows-x64");
    nv::test::writeText (offer.packages / (name + ".part"), "PK");
    nv::test::writeText (offer.packages / ("." + name + ".Xq3bZ1"), "PK");
    nv::test::writeText (offer.packages / ("." + name), "PK");
    const auto renewed = publishInto (site.get(), offer);

    EXPECT_EQ (renewed.exitCode, 0) << renewed.err;
    EXPECT_EQ (renewed.err, juce::String());
    EXPECT_EQ (failuresIn (site.get()), juce::String());
    EXPECT_EQ (offeredBy (site.get()), juce::String ("Free 1.4.0"));
}

/** The command, run in a mount namespace of its own in which a file system of 2 MiB lies at the
    folder: a disk that is full at that size, and a mount point nothing can remove. As root, or as
    the user mapped to root in a user namespace of its own. */
juce::StringArray withSmallDiskAt (const juce::File& folder, const juce::StringArray& command)
{
    juce::StringArray wrapped { "/usr/bin/unshare", "-m" };

    if (geteuid() != 0)
        wrapped.add ("-r");

    wrapped.addArray (
        { "/bin/sh", "-c", "mount -t tmpfs -o size=2m norvane-test \"$0\" && exec \"$@\"", folder.getFullPathName() });
    wrapped.addArray (command);
    return wrapped;
}

/** Empty when withSmallDiskAt works here, otherwise what it said. */
juce::String smallDiskRefusal()
{
    ScratchFolder folder;
    const auto probe = nv::test::runProcess (withSmallDiskAt (folder.get(), { "/bin/true" }));
    return probe.exitCode == 0 ? juce::String() : "exit code " + juce::String (probe.exitCode) + ": " + probe.err;
}

/** The command with TMPDIR set to the folder. */
juce::StringArray withTemporaryFolder (const juce::File& folder, const juce::StringArray& command)
{
    juce::StringArray withFolder { "/usr/bin/env", "TMPDIR=" + folder.getFullPathName() };
    withFolder.addArray (command);
    return withFolder;
}

// A full disk is named as the cause, never the package. A full site folder refuses the publish; a
// full temporary folder, where the check stages a package new to the site, keeps that edition's
// live release, and the site needs no room for the check.
TEST (ReleaseSite, PublishNamesAFullDiskAsTheCause)
{
    if (const auto refusal = smallDiskRefusal(); refusal.isNotEmpty())
        GTEST_SKIP() << "No file system of its own can be mounted here: " << refusal;

    ScratchFolder fullSite, site, fullTemporary;
    Offer offer;
    offer.add ("Free", "1.4.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    // Its samples do not compress: the package and its check take more than the disk holds.
    offer.add ("Free", "1.5.0", 3 << 20);

    const auto siteFull =
        nv::test::runProcess (withSmallDiskAt (fullSite.get(), publishCommand (fullSite.get(), offer)), {},
                              publishDeadlineMs);
    EXPECT_EQ (siteFull.exitCode, 1) << siteFull.err;
    EXPECT_TRUE (siteFull.err.contains ("No room left for " + fullSite.get().getFullPathName() + "/tree-"))
        << siteFull.err;
    EXPECT_FALSE (siteFull.err.contains ("does not hold the release")) << siteFull.err;

    const auto temporaryFull =
        nv::test::runProcess (withSmallDiskAt (fullTemporary.get(),
                                               withTemporaryFolder (fullTemporary.get(),
                                                                    publishCommand (site.get(), offer))),
                              {}, publishDeadlineMs);
    EXPECT_EQ (temporaryFull.exitCode, 3) << temporaryFull.err;
    EXPECT_TRUE (temporaryFull.err.contains ("No room left in " + fullTemporary.get().getFullPathName()
                                             + " to check Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip: "))
        << temporaryFull.err;
    EXPECT_TRUE (temporaryFull.err.contains ("Free for windows-x64 keeps offering 1.4.0 from the live tree"))
        << temporaryFull.err;
    EXPECT_FALSE (temporaryFull.err.contains ("does not hold the release")) << temporaryFull.err;
    EXPECT_EQ (offeredBy (site.get()), juce::String ("Free 1.4.0"));
}

// A stale tree that publish cannot remove, as one a publish run by hand as root leaves, is named
// with how to remove it, and the run ends with exit code 3 once the new tree is live.
TEST (ReleaseSite, PublishSaysWhichStaleTreeItCannotRemove)
{
    if (const auto refusal = smallDiskRefusal(); refusal.isNotEmpty())
        GTEST_SKIP() << "No file system of its own can be mounted here: " << refusal;

    ScratchFolder site;
    Offer offer;
    offer.add ("Free", "1.4.0");
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);
    const auto before = liveTree (site.get());
    const auto stale = site / "tree-0-by-hand";
    ASSERT_TRUE (stale.createDirectory());

    const auto renewed =
        nv::test::runProcess (withSmallDiskAt (stale, publishCommand (site.get(), offer)), {}, publishDeadlineMs);
    EXPECT_EQ (renewed.exitCode, 3) << renewed.err;
    EXPECT_TRUE (
        renewed.err.contains ("Cannot remove " + stale.getFullPathName() + ", which an earlier publish left: "))
        << renewed.err;
    EXPECT_TRUE (renewed.err.contains ("rm -rf '" + stale.getFullPathName() + "'")) << renewed.err;
    EXPECT_EQ (failuresIn (site.get()), errorLines (renewed));
    EXPECT_NE (liveTree (site.get()), before);
}

/** A GET of the path from the origin over HTTPS, with a Range and an If-Range when given. */
httplib::Result fetchOver (const juce::String& origin, const std::string& path, const std::string& range = {},
                           const std::string& ifRange = {})
{
    httplib::SSLClient client ("127.0.0.1", juce::URL (origin).getPort());
    client.set_ca_cert_path (nv::test::testAuthority().getFullPathName().toRawUTF8());
    httplib::Headers headers;

    if (! range.empty())
        headers.emplace ("Range", range);

    if (! ifRange.empty())
        headers.emplace ("If-Range", ifRange);

    return client.Get (path, headers);
}

struct stat statOf (const juce::File& file)
{
    struct stat info
    {
    };
    EXPECT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0) << file.getFullPathName();
    return info;
}

// A renewal keeps each package the live tree serves as it is, so that nginx's validators, the
// file's modification time and size, stay: a download cut before the renewal continues after it
// with 206, by the package's name and by the Free download. Where the site's file system will not
// link the file, its copy keeps the modification time.
TEST (ReleaseSite, ADownloadContinuesAcrossARenewal)
{
    struct Renewal
    {
        const char* name;
        juce::StringArray command;
        bool sameFile;
    };

    const Renewal renewals[] = {
        { "a renewal", {}, true },
        { "a renewal where no link can be made",
          nv::test::straceCommand ({ "-f", "-qq", "-o", "/dev/null", "--inject=link,linkat:error=EXDEV" }), false },
    };

    for (const auto& renewal : renewals)
    {
        Offer offer;
        offer.add ("Free", "1.4.0", 256 << 10);
        PublishedSite published;
        const auto origin = published.serve (offer);
        ASSERT_TRUE (origin.isNotEmpty()) << renewal.name;

        const auto name = nv::packageFileName ("Free", "1.4.0", "windows-x64");
        const auto liveFile = [&] { return published.site.getChildFile ("current/packages/" + name); };
        // As a publish 20 minutes before left it, not the same second as the renewal.
        ASSERT_TRUE (liveFile().setLastModificationTime (juce::Time ((nv::test::nowSeconds() - 1200) * 1000)));
        const auto before = statOf (liveFile());
        const auto tree = liveTree (published.site);

        const std::string byName = ("/api/tessary/packages/" + name).toStdString();
        const auto whole = fetchOver (origin, byName);
        ASSERT_TRUE (whole && whole->status == 200) << renewal.name;
        const auto validator = whole->get_header_value ("ETag");
        const auto modified = whole->get_header_value ("Last-Modified");

        // Nothing is checked again: with no temporary folder to stage a check in, the renewal
        // still renews all.
        auto command = renewal.command;
        command.addArray (withTemporaryFolder (published.folders / "none", publishCommand (published.site, offer)));
        const auto renewed = nv::test::runProcess (command, {}, publishDeadlineMs);
        ASSERT_EQ (renewed.exitCode, 0) << renewal.name << ": " << renewed.err;
        ASSERT_NE (liveTree (published.site), tree) << renewal.name;

        const auto after = statOf (liveFile());
        EXPECT_EQ (after.st_mtime, before.st_mtime) << renewal.name;
        EXPECT_EQ (after.st_size, before.st_size) << renewal.name;
        EXPECT_EQ (after.st_ino == before.st_ino, renewal.sameFile) << renewal.name;

        for (const auto& path : { byName, std::string ("/api/download/tessary-free?platform=windows") })
        {
            const auto resumed = fetchOver (origin, path, "bytes=1000-", validator);
            ASSERT_TRUE (resumed) << renewal.name << ", " << path;
            EXPECT_EQ (resumed->status, 206) << renewal.name << ", " << path;
            EXPECT_EQ (resumed->get_header_value ("ETag"), validator) << renewal.name << ", " << path;
            EXPECT_EQ (resumed->get_header_value ("Last-Modified"), modified) << renewal.name << ", " << path;
            EXPECT_EQ (resumed->body.size(), (size_t) before.st_size - 1000) << renewal.name << ", " << path;
        }
    }
}

juce::String isoText (juce::int64 seconds)
{
    return juce::Time (seconds * 1000).toISO8601 (true).replace (".000Z", "Z");
}

/** The freshness file's envelopes, one line each: product, platform, channel, version, and the
    expiry in both forms. */
juce::StringArray envelopeLines (const juce::var& health)
{
    juce::StringArray lines;

    for (const auto& envelope : itemsOf (health["envelopes"]))
        lines.add (envelope["product"].toString() + " " + envelope["platform"].toString() + " "
                   + envelope["channel"].toString() + " " + envelope["version"].toString() + " "
                   + envelope["expires"].toString() + " " + envelope["expiresAt"].toString());

    return lines;
}

juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;

    if (auto* members = object.getDynamicObject())
        for (const auto& member : members->getProperties())
            names.add (member.name.toString());

    return names;
}

// Every run tells the monitor when it ran, what the live tree answers and until when, and what
// failed: after a full success, beside a bad package, and when it refuses everything, in which
// the live tree it left is still described.
TEST (ReleaseSite, HealthTellsWhatTheLiveTreeAnswersAfterEachRun)
{
    ScratchFolder site;
    Offer offer;
    offer.add ("Free", "1.4.0");
    offer.add ("Premium", "2.0.0-beta.1");
    const auto rootExpires = nv::readRootDocument ((offer.roots / "1.json").loadFileAsString()).expires;
    const auto start = nv::test::nowSeconds();
    ASSERT_EQ (publishInto (site.get(), offer).exitCode, 0);

    const auto good = healthOf (site.get());
    const auto run = (juce::int64) good["run"];
    EXPECT_EQ (memberNames (good).joinIntoString (" "),
               juce::String ("run runAt published publishedAt envelopes newestRoot failures"));
    EXPECT_GE (run, start);
    EXPECT_LE (run, nv::test::nowSeconds());
    EXPECT_EQ (good["runAt"].toString(), isoText (run));
    EXPECT_EQ ((juce::int64) good["published"], run);
    EXPECT_EQ (good["publishedAt"].toString(), isoText (run));
    const auto expires = run + nv::vendor::defaultPublishedValiditySeconds;
    const auto expiry = juce::String (expires) + " " + isoText (expires);
    EXPECT_EQ (envelopeLines (good).joinIntoString ("\n"), "tessary-free windows-x64 stable 1.4.0 " + expiry
                                                               + "\ntessary-premium windows-x64 beta 2.0.0-beta.1 "
                                                               + expiry);
    EXPECT_EQ ((int) good["newestRoot"]["version"], 1);
    EXPECT_EQ ((juce::int64) good["newestRoot"]["expires"], rootExpires);
    EXPECT_EQ (good["newestRoot"]["expiresAt"].toString(), isoText (rootExpires));
    EXPECT_EQ (failuresIn (site.get()), juce::String());

    premiumCutShort (offer);
    const auto partial = publishInto (site.get(), offer);
    ASSERT_EQ (partial.exitCode, 3) << partial.err;
    const auto afterPartial = healthOf (site.get());
    const auto partialRun = (juce::int64) afterPartial["run"];
    EXPECT_EQ ((juce::int64) afterPartial["published"], partialRun);
    const auto renewed = partialRun + nv::vendor::defaultPublishedValiditySeconds;
    const auto renewedExpiry = juce::String (renewed) + " " + isoText (renewed);
    EXPECT_EQ (envelopeLines (afterPartial).joinIntoString ("\n"),
               "tessary-free windows-x64 stable 1.4.0 " + renewedExpiry
                   + "\ntessary-premium windows-x64 beta 2.0.0-beta.1 " + renewedExpiry);
    EXPECT_EQ (failuresIn (site.get()), errorLines (partial));
    // The package cut short named once; its edition left out on the stable channel, which never
    // offered it, and kept on the beta channel, whose own offer it would have replaced.
    const auto lines = juce::StringArray::fromLines (failuresIn (site.get()));
    ASSERT_EQ (lines.size(), 2) << failuresIn (site.get());
    EXPECT_TRUE (lines[0].startsWith ("Norvane-Tessary-Premium-2.1.0-Windows-x64-STABLE.zip")) << lines[0];
    EXPECT_TRUE (
        lines[0].endsWith ("Premium for windows-x64 is left out: the live tree offers no release of it to keep."))
        << lines[0];
    EXPECT_EQ (lines[1], "Premium for windows-x64 on the beta channel keeps offering 2.0.0-beta.1 from the live tree, "
                         "signed afresh.");

    ASSERT_TRUE ((offer.roots / "1.json").deleteFile());
    const auto refused = publishInto (site.get(), offer);
    ASSERT_EQ (refused.exitCode, 1) << refused.err;
    const auto afterRefusal = healthOf (site.get());
    EXPECT_GE ((juce::int64) afterRefusal["run"], partialRun);
    EXPECT_EQ ((juce::int64) afterRefusal["published"], partialRun) << "the live tree is the partial run's";
    EXPECT_EQ (envelopeLines (afterRefusal), envelopeLines (afterPartial));
    EXPECT_EQ (juce::JSON::toString (afterRefusal["newestRoot"]), juce::JSON::toString (good["newestRoot"]));
    EXPECT_EQ (failuresIn (site.get()), errorLines (refused));
    EXPECT_TRUE (failuresIn (site.get()).startsWith ("No root 1 in ")) << refused.err;

    // A key that cannot be read, after a key change say, is a refusal the monitor sees too.
    auto withoutKey = publishCommand (site.get(), offer);
    withoutKey.set (withoutKey.indexOf ("--key") + 1, (offer.keys / "missing.key").getFullPathName());
    const auto keyless = nv::test::runProcess (withoutKey);
    ASSERT_EQ (keyless.exitCode, 1) << keyless.err;
    EXPECT_EQ (failuresIn (site.get()), errorLines (keyless));
    EXPECT_TRUE (failuresIn (site.get()).startsWith ("Not a release key file")) << keyless.err;
}
} // namespace
