/*
 * Drives nv::fetchLatestRelease against a release service held in memory and checks the request it
 * sends, the release it returns and the message it fails with. The answers are built from
 * envelopes signed with the test key, then varied in edition, expiry, size or shape. Later cases
 * nest a second signed envelope, the rollout, in the answer, and the clock, ticket, receipt and
 * choice decide between the two. RollingOutMachine holds what those cases share: its answer must
 * be set before a lookup, and its state folder carries the ticket from one lookup to the next. The
 * last cases read release notes out of the signed payload.
 */
#include "ReleaseSigning.h"
#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/MemoryService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "release/ReleaseControls.h"
#include "release/RolloutTicket.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
using nv::test::MemoryService;
using nv::test::nowSeconds;
using nv::test::releaseEnvelope;

// Two characters repeated 32 times give the 64 hex digits of a SHA-256. Nothing here is downloaded
// to match it.
const juce::String digest = juce::String::repeatedString ("cd", 32);

/** A release service in memory answering every update check with body. */
std::unique_ptr<MemoryService> serviceAnswering (const std::string& body, int status = 200)
{
    auto service = std::make_unique<MemoryService>();
    // The handler captures by value, so it keeps its own copy of body and status after this
    // function has returned and the referenced string may be gone.
    service->Post ("/api/tessary/updates",
                   [=] (const httplib::Request&, httplib::Response& response)
                   {
                       response.status = status;
                       response.set_content (body, "application/json");
                   });
    return service;
}

// A release that is returned is dropped, so this suits lookups that are meant to fail.
juce::String failureOf (const nv::ServiceEndpoint& service, const juce::String& edition)
{
    return nv::test::failureOf ([&] { nv::fetchLatestRelease (nv::test::askingTheServiceAt (service), edition); });
}

TEST (UpdateCheck, ReturnsTheVerifiedReleaseAndSendsTheProductAndPlatform)
{
    // An expiry one hour ahead stays within the two hours a lookup accepts; the row
    // moreThanTwoHoursAhead shows the other side of that limit.
    const auto envelope = releaseEnvelope ("Premium", "2.0.1", "windows-x64", digest, nowSeconds() + 3600);
    auto service = serviceAnswering (envelope.toStdString());

    const auto release = nv::fetchLatestRelease (nv::test::askingTheServiceAt (service->endpoint()), "Premium");
    EXPECT_EQ (release.version, "2.0.1");
    EXPECT_EQ (release.sha256, digest);
    EXPECT_EQ (release.edition, "Premium");
    EXPECT_EQ (release.platform, "windows-x64");
    // The envelope must come back as the very text received. JSON parsed and written out again
    // could differ from it in spacing alone.
    EXPECT_EQ (release.signedMetadata, envelope);

    const auto requests = service->requests();
    // Stops the test when no request came, because the lines below index the first one.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/api/tessary/updates");

    const auto body = juce::String (requests[0].body);
    const auto json = juce::JSON::parse (body);
    EXPECT_EQ (json["product"].toString(), "tessary-premium");
    EXPECT_EQ (json["platform"].toString(), "windows-x64");
    // Counting the members catches an extra one whatever its name, so the check tells the service
    // nothing beyond product and platform.
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 2);
    // The order is checked in the raw text. Both names are known to be there from the checks
    // above; a missing product would give -1 and pass here.
    EXPECT_LT (body.indexOf ("\"product\""), body.indexOf ("\"platform\""));
}

// Only an installer that chose the beta channel says so; every other asks as installers always
// have, and services that know no channels answer both alike.
TEST (UpdateCheck, SendsTheChannelOnlyWhenTheBetaChannelIsChosen)
{
    // One stable version answers both lookups, so a difference between the two results can come
    // only from the channel chosen.
    auto service =
        serviceAnswering (releaseEnvelope ("Free", "1.5.0", "windows-x64", digest, nowSeconds() + 3600).toStdString());
    const auto installation = nv::test::askingTheServiceAt (service->endpoint());

    // The release records the channel that was asked for: the same answer gives stable here and
    // beta in the next lookup.
    EXPECT_EQ (nv::fetchLatestRelease (installation, "Free").choice.channel, nv::ReleaseChannel::stable);
    EXPECT_EQ (nv::fetchLatestRelease (installation, "Free", { nv::ReleaseChannel::beta }).choice.channel,
               nv::ReleaseChannel::beta);

    const auto requests = service->requests();
    ASSERT_EQ (requests.size(), 2u);
    // Two members mean that a stable lookup leaves the channel out altogether, rather than sending
    // it as "stable".
    EXPECT_EQ (juce::JSON::parse (juce::String (requests[0].body)).getDynamicObject()->getProperties().size(), 2);

    const auto beta = juce::String (requests[1].body);
    const auto json = juce::JSON::parse (beta);
    EXPECT_EQ (json["product"].toString(), "tessary-free");
    EXPECT_EQ (json["platform"].toString(), "windows-x64");
    EXPECT_EQ (json["channel"].toString(), "beta");
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 3);
    EXPECT_LT (beta.indexOf ("\"platform\""), beta.indexOf ("\"channel\""));
}

struct AnswerCase
{
    const char* name;
    const char* edition;
    // A function, so that the envelope is signed when its test runs. Signed while the table is
    // built, its expiry would count from that earlier moment.
    std::function<std::string()> body;
    const char* expected;
    // Comes last with a default, so that a row answered with 200 can leave it out; the 409 and 503
    // rows set it.
    int status = 200;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the row as
// raw bytes.
std::ostream& operator<< (std::ostream& out, const AnswerCase& row)
{
    return out << row.name;
}

class UpdateAnswer : public testing::TestWithParam<AnswerCase>
{
};

TEST_P (UpdateAnswer, FailsWithTheMessageOfItsFault)
{
    auto service = serviceAnswering (GetParam().body(), GetParam().status);
    EXPECT_EQ (failureOf (service->endpoint(), GetParam().edition), juce::String (GetParam().expected));
}

// expiresIn counts seconds from now and may be negative: -1 expired a second ago. 7300 is 100
// seconds past two hours (7200) and earns the same message, since an expiry that far ahead also
// points to a wrong clock.
std::string signedFor (const char* edition, juce::int64 expiresIn, const char* platform = "windows-x64")
{
    return releaseEnvelope (edition, "1.4.0", platform, digest, nowSeconds() + expiresIn).toStdString();
}

/** A correctly signed answer padded with spaces to exactly size bytes. */
std::string signedOfSize (size_t size)
{
    // Spaces after a JSON value are allowed, so the padded answer stays well formed and only its
    // size can be at fault. The two rows lie on either side of a limit: 65536 bytes pass the
    // response limit and fail as metadata, while 65537 already fail as a response.
    auto body = signedFor ("Free", 3600);
    // size must be at least the length of the envelope: the subtraction is unsigned and would wrap
    // to a huge count.
    body.append (size - body.size(), ' ');
    return body;
}

// Three rows share this message, so a wrong edition, an unknown product and a wrong platform look
// alike to the user.
const char* const otherProduct = "Update is for another product or platform.";
const char* const expired = "Update metadata expired. Check your clock and try again.";

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, UpdateAnswer,
    testing::Values (
        AnswerCase { "otherEdition", "Free", [] { return signedFor ("Premium", 3600); }, otherProduct },
        AnswerCase { "otherProduct", "Free",
                     [] { return nv::test::signedEnvelope ("{\"product\": \"tessary-pro\", \"platform\": \"windows-x64\", \"version\": \"1.4.0\", \"sha256\": \"" + digest + "\", \"expires\": " + juce::String (nowSeconds() + 60) + "}").toStdString(); },
                     otherProduct },
        AnswerCase { "otherPlatform", "Free", [] { return signedFor ("Free", 3600, "macos-universal"); }, otherProduct },
        AnswerCase { "expired", "Free", [] { return signedFor ("Free", -1); }, expired },
        AnswerCase { "moreThanTwoHoursAhead", "Free", [] { return signedFor ("Free", 7300); }, expired },
        AnswerCase { "lowerCaseEdition", "free", [] { return signedFor ("Free", 3600); }, "Invalid edition." },
        AnswerCase { "bytes65536", "Free", [] { return signedOfSize (65536); }, "Update metadata is too large." },
        AnswerCase { "bytes65537", "Free", [] { return signedOfSize (65537); }, "Service response exceeds the allowed size." },
        AnswerCase { "empty", "Free", [] { return std::string(); }, "Invalid service metadata." },
        AnswerCase { "junkAfterAZeroByte", "Free", [] { return signedFor ("Free", 3600) + std::string (1, '\0') + "junk"; }, "Invalid service metadata." },
        AnswerCase { "releaseChanged", "Free", [] { return std::string ("{}"); }, "The release changed. Check for updates again.", 409 },
        AnswerCase { "unavailable", "Free", [] { return std::string ("{}"); }, "Download service returned 503. Try again later.", 503 }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

TEST (UpdateCheck, SendsAnyEditionTextAsItsProduct)
{
    // The service would answer with a good Free release, so the failure comes from the edition
    // text "free" alone.
    auto service = serviceAnswering (signedFor ("Free", 3600));
    EXPECT_EQ (failureOf (service->endpoint(), "free"), "Invalid edition.");
    // The request was sent even though the lookup failed, and its product is the same as for
    // "Free". If no request had been made, at() would throw and fail the test.
    EXPECT_EQ (juce::JSON::parse (juce::String (service->requests().at (0).body))["product"].toString(),
               "tessary-free");
}

TEST (UpdateCheck, FailsToConnectWhenNoServiceRuns)
{
    // With nothing listening there is no status to report, so the message speaks of the connection
    // instead of a number as in the 503 row.
    EXPECT_EQ (failureOf ({ "http://127.0.0.1:" + juce::String (nv::test::unusedPort()) }, "Free"),
               "Cannot connect. Check your internet connection.");
}

TEST (UpdateCheck, FindsTheNewestReleaseOfTheVendorsService)
{
    // Declared before the service, so the folder is removed only after the service that reads it
    // is gone.
    nv::test::ScratchFolder packages;
    // The Free packages tempt a wrong order: 1.3.9 is older than 1.4.0, 1.4.0-beta.2 comes before
    // the 1.4.0 it led to, and 1.5.0-beta.1 is the newest but a beta.
    nv::test::publishTestPackage (packages.get(), "Free", "1.3.9");
    const auto free = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0-beta.2");
    const auto freeBeta = nv::test::publishTestPackage (packages.get(), "Free", "1.5.0-beta.1");
    const auto premium = nv::test::publishTestPackage (packages.get(), "Premium", "2.0.0-beta.3");
    nv::test::ReleaseServiceInMemory service (packages.get());
    const auto machine = nv::test::askingTheServiceAt (service.endpoint());
    const nv::ReleaseChoice beta { nv::ReleaseChannel::beta, false };

    const auto freeRelease = nv::fetchLatestRelease (machine, "Free");
    EXPECT_EQ (freeRelease.version, "1.4.0");
    // The digest returned when the package was published ties the answer to that very file, not
    // just to its version text.
    EXPECT_EQ (freeRelease.sha256, free.sha256);

    const auto freeOnTheBetaChannel = nv::fetchLatestRelease (machine, "Free", beta);
    EXPECT_EQ (freeOnTheBetaChannel.version, "1.5.0-beta.1");
    EXPECT_EQ (freeOnTheBetaChannel.sha256, freeBeta.sha256);

    // A beta goes to those who ask for it alone, even where the edition has no stable release.
    EXPECT_EQ (nv::test::failureOf ([&] { nv::fetchLatestRelease (machine, "Premium"); }),
               "Download service returned 404. Try again later.");
    const auto premiumRelease = nv::fetchLatestRelease (machine, "Premium", beta);
    EXPECT_EQ (premiumRelease.version, "2.0.0-beta.3");
    EXPECT_EQ (premiumRelease.sha256, premium.sha256);
}

/** An envelope of Free at the version, signed by the test key and current for an hour, with the
    controls given. */
juce::String freeEnvelope (const juce::String& version, const nv::ReleaseControls& controls = {},
                           juce::int64 expires = nowSeconds() + 3600)
{
    // The default expiry is worked out afresh at each call. Callers pass their own to make an
    // expired rollout or an old receipt.
    return nv::vendor::signRelease (nv::test::testSeed(), "Free", version, "windows-x64", digest, expires, 0,
                                    std::nullopt, controls);
}

/** A rollout over 1000 seconds from its start. */
nv::ReleaseControls rolloutFrom (juce::int64 start)
{
    nv::ReleaseControls controls;
    controls.rolloutStart = start;
    // With a period of 1000, the seconds since the start read as thousandths of the rollout: after
    // 400 seconds, two fifths of all turns have come.
    controls.rolloutPeriod = 1000;
    return controls;
}

/** The answer of a service that rolls Free 1.5.0 out, which began at the time given, beside
    1.4.0, which every installer may take. */
juce::String rollingOutSince (juce::int64 start)
{
    // The first envelope is the answer itself, and the second is nested in it as its rollout.
    return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.5.0", rolloutFrom (start)));
}

/** A ticket whose turn comes half way through a rollout's period. */
const juce::String halfWayTicket = "8000000000000000\n";

/** An installation with a state folder of its own, whose clock stands still, asking a service
    in memory that answers every update check with what it is told. */
struct RollingOutMachine
{
    // The handler captures this and reads answer at each request, so a test can change the answer
    // between two lookups. For the same reason a machine must stay where it was built: a copy's or
    // moved object's service would still read the old one.
    RollingOutMachine()
    {
        service.Post ("/api/tessary/updates", [this] (const httplib::Request&, httplib::Response& response)
                      { response.set_content (answer.toStdString(), "application/json"); });
        installation = nv::test::askingTheServiceAt (service.endpoint());
        installation.stateFolder = state.get();
        // The clock holds its own copy of now, so each reading gives the same second however long
        // the test takes.
        installation.now = [at = now] { return at; };
    }

    // Sends a new update check at each call. What one lookup leaves for the next lies in the state
    // folder.
    nv::Release lookUp (const nv::ReleaseChoice& choice = {}) const
    {
        return nv::fetchLatestRelease (installation, "Free", choice);
    }

    // Gives the path whether or not a ticket is there, so tests can plant one, look for one or put
    // something else at its name.
    juce::File ticket() const { return state.get().getChildFile (nv::rolloutTicketFileName); }

    // Read once. Rows build their answers from this value, so a start of now - 400 is exactly 400
    // seconds ago for the lookup.
    const juce::int64 now = nowSeconds();
    // Declared before service, and so destroyed after it: the handler has an answer to read for as
    // long as the service lives.
    juce::String answer;
    MemoryService service;
    nv::test::ScratchFolder state;
    nv::Installation installation;
};

// Rows with a bad rollout set atOnce. The turn then cannot be what holds the rollout back, so a
// result of 1.4.0 must come from the fault itself.
struct RolloutCase
{
    const char* name;
    /** The answer, for the machine's clock. */
    std::function<juce::String (juce::int64 now)> answer;
    /** The version the lookup takes, and whether it is the rollout's. */
    const char* expected;
    // Asks for the rollout without waiting for its turn. It skips the wait and nothing else: a bad
    // rollout is still passed over.
    bool atOnce = false;
    /** The version of the receipt of Free, if any, and the ticket kept, if any. */
    const char* installed = nullptr;
    // Null leaves the state folder without a ticket, as on a machine that has not needed one yet.
    const char* ticket = nullptr;
};

std::ostream& operator<< (std::ostream& out, const RolloutCase& row)
{
    return out << row.name;
}

class RollingOutRelease : public testing::TestWithParam<RolloutCase>
{
};

// The ticket 8000000000000000 has its turn 500 seconds into the 1000: a start 400 seconds ago
// still gives 1.4.0, one 600 seconds ago gives 1.5.0. A bad rollout does not fail the lookup,
// which falls back to the release around it.
TEST_P (RollingOutRelease, IsTakenInItsTurnAtOnceWhenAskedOrWhenInstalledAndNeverWhenItIsBad)
{
    const auto& row = GetParam();
    RollingOutMachine machine;
    machine.answer = row.answer (machine.now);

    // The receipt's envelope expired long ago, at second 1000, and still counts: expiry limits an
    // offer, not what is installed. With a receipt of 1.5.0 the rollout is taken even before its
    // start; with 1.4.0 it is not.
    if (row.installed != nullptr)
        nv::test::writeText (machine.state / "free-release.json", freeEnvelope (row.installed, {}, 1000));

    if (row.ticket != nullptr)
        nv::test::writeText (machine.ticket(), row.ticket);

    const auto release = machine.lookUp ({ nv::ReleaseChannel::stable, row.atOnce });
    EXPECT_EQ (release.version, row.expected);

    // The rollout is an envelope kept as text inside the answer. When it is taken, that inner text
    // must come back; otherwise the whole answer does, nested rollout included.
    const auto rollout = juce::JSON::parse (machine.answer)["rollout"].toString();
    // In this table a result of 1.5.0 can come only from the rollout, since the release around it
    // is 1.4.0 in each row.
    const bool fromRollout = juce::String (row.expected) == "1.5.0";
    EXPECT_EQ (release.fromRollout, fromRollout);
    EXPECT_EQ (release.signedMetadata, fromRollout ? rollout : machine.answer)
        << "the envelope of the release taken, to verify again";
    // The choice is handed back as asked, even where the rollout was not taken.
    EXPECT_EQ (release.choice.rolloutAtOnce, row.atOnce);
}

// A service without the key can still hand a stable lookup the vendor's own beta, signed for
// the beta channel: the stable channel never takes it.
TEST (UpdateCheck, OnTheStableChannelRefusesABetaAnswered)
{
    // The envelope is well signed and current, so the channel is the one thing that can make the
    // first lookup fail. There is no older release in the answer to fall back to, hence a failure
    // and not another version.
    RollingOutMachine machine;
    machine.answer = freeEnvelope ("1.5.0-beta.1");

    EXPECT_EQ (nv::test::failureOf ([&] { machine.lookUp(); }), nv::betaNotAskedFor);
    EXPECT_EQ (machine.lookUp ({ nv::ReleaseChannel::beta, false }).version, "1.5.0-beta.1");
}

/** The answer with its rollout member set to the value given. */
juce::String withRolloutMember (const juce::var& value)
{
    // The rollout stands beside the signed payload, not in it, so setting it leaves the 1.4.0
    // envelope valid. getDynamicObject points at the object that answer holds, so the change shows
    // in the text written below.
    auto answer = juce::JSON::parse (freeEnvelope ("1.4.0"));
    answer.getDynamicObject()->setProperty ("rollout", value);
    return juce::JSON::toString (answer);
}

/** A rollout envelope signed over the payload text given, as a careless service might write it. */
juce::String rolloutSigning (const juce::String& payloadText)
{
    // The signature is good for whatever text is given, so a rollout refused here is refused for
    // what its payload says.
    return nv::vendor::withRollout (freeEnvelope ("1.4.0"), nv::test::signedEnvelope (payloadText));
}

// window is raw JSON that starts with its own comma and goes in before the closing brace. The row
// badPeriodTooLong passes a period of 7776001 seconds, one more than 90 days (90 * 86400 =
// 7776000).
juce::String rolloutPayload (const juce::String& version, juce::int64 now, const juce::String& window)
{
    return "{\"product\": \"tessary-free\", \"platform\": \"windows-x64\", \"version\": \"" + version
           + "\", \"sha256\": \"" + digest + "\", \"expires\": " + juce::String (now + 3600) + window + "}";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, RollingOutRelease,
    testing::Values (
        RolloutCase { "beforeItsTurn", [] (auto now) { return rollingOutSince (now - 400); }, "1.4.0", false, nullptr, "8000000000000000\n" },
        RolloutCase { "inItsTurn", [] (auto now) { return rollingOutSince (now - 600); }, "1.5.0", false, nullptr, "8000000000000000\n" },
        RolloutCase { "beforeTheRolloutsStart", [] (auto now) { return rollingOutSince (now + 100); }, "1.4.0", false, nullptr, "0000000000000000\n" },
        RolloutCase { "afterTheRolloutsPeriod", [] (auto now) { return rollingOutSince (now - 1000); }, "1.5.0", false, nullptr, "ffffffffffffffff\n" },
        RolloutCase { "atOnceWhenAsked", [] (auto now) { return rollingOutSince (now + 100); }, "1.5.0", true },
        RolloutCase { "whenAlreadyOnIt", [] (auto now) { return rollingOutSince (now + 100); }, "1.5.0", false, "1.5.0" },
        RolloutCase { "notWhenOnAnOlderOne", [] (auto now) { return rollingOutSince (now + 100); }, "1.4.0", false, "1.4.0" },
        RolloutCase { "withoutAWindowNoRolloutToTake", [] (auto) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.5.0")); }, "1.4.0", true },
        RolloutCase { "aBetaOnTheStableChannelNever", [] (auto now) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.5.0-beta.1", rolloutFrom (now - 1000))); }, "1.4.0", true },
        RolloutCase { "badOfAnotherEdition", [] (auto) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), nv::vendor::signRelease (nv::test::testSeed(), "Premium", "2.0.1", "windows-x64", digest, nowSeconds() + 3600)); }, "1.4.0", true },
        RolloutCase { "badExpired", [] (auto now) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.5.0", {}, now - 1)); }, "1.4.0", true },
        RolloutCase { "badSignature", [] (auto) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.3.0").replace ("1.3.0", "1.5.0")); }, "1.4.0", true },
        RolloutCase { "badNotNewer", [] (auto) { return nv::vendor::withRollout (freeEnvelope ("1.4.0"), freeEnvelope ("1.4.0-beta.2")); }, "1.4.0", true },
        RolloutCase { "badNotText", [] (auto) { return withRolloutMember (juce::JSON::parse (freeEnvelope ("1.5.0"))); }, "1.4.0", true },
        RolloutCase { "badNotJson", [] (auto) { return withRolloutMember ("{\"payload\": "); }, "1.4.0", true },
        RolloutCase { "badPeriodTooLong", [] (auto now) { return rolloutSigning (rolloutPayload ("1.5.0", now, ", \"rolloutStart\": " + juce::String (now) + ", \"rolloutPeriod\": 7776001")); }, "1.4.0", true },
        RolloutCase { "badPeriodNotAnInteger", [] (auto now) { return rolloutSigning (rolloutPayload ("1.5.0", now, ", \"rolloutStart\": " + juce::String (now) + ", \"rolloutPeriod\": 1000.5")); }, "1.4.0", true }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

/** The version a lookup takes from a rollout that began 500 seconds ago, by the ticket's turn. */
juce::String versionByTicket (const juce::String& ticketText)
{
    // Read as unsigned, so that a ticket starting with 8 to f does not turn negative and spoil the
    // shift below.
    const auto ticket = (juce::uint64) ticketText.trimEnd().getHexValue64();
    // The upper 32 bits are scaled to the period: 80000000 gives 500 and is just in its turn,
    // ffffffff gives 999 and is not. The product of 32 bits and 1000 fits easily in 64.
    return (((ticket >> 32) * 1000) >> 32) <= 500 ? "1.5.0" : "1.4.0";
}

// Each installer's turn is its own and stays its own: the ticket is made once, kept in the state
// folder, and never sent.
TEST (RolloutTicket, IsMadeOnFirstNeedKeptAcrossChecksAndNeverSent)
{
    RollingOutMachine machine;
    machine.answer = rollingOutSince (machine.now + 100);
    // Only the lookup's effect on the state folder matters here, so the release is dropped.
    machine.lookUp();
    EXPECT_FALSE (machine.ticket().exists()) << "before a rollout's start no turn is needed";

    machine.answer = rollingOutSince (machine.now - 500);
    // The rollout is now half way, so a turn is needed and a ticket is made. Its value is not
    // known beforehand, so the expected version is worked out from the file.
    const auto first = machine.lookUp();
    const auto ticket = machine.ticket().loadFileAsString();
    ASSERT_TRUE (ticket.matchesWildcard ("????????????????\r\n", false)) << ticket;
    EXPECT_TRUE (ticket.substring (0, 16).containsOnly ("0123456789abcdef")) << ticket;
    EXPECT_EQ (first.version, versionByTicket (ticket));

    // A ticket drawn anew at each check could change the version between checks; these repeats and
    // the unchanged file below rule that out.
    for (int check = 0; check < 3; ++check)
        EXPECT_EQ (machine.lookUp().version, first.version);

    EXPECT_EQ (machine.ticket().loadFileAsString(), ticket);

    for (const auto& request : machine.service.requests())
    {
        EXPECT_EQ (juce::JSON::parse (juce::String (request.body)).getDynamicObject()->getProperties().size(), 2);
        // The first eight digits are the half that decides the turn, so finding them in a request
        // would give the turn away.
        EXPECT_FALSE (juce::String (request.body).contains (ticket.substring (0, 8)));
        EXPECT_FALSE (juce::String (request.target).contains (ticket.substring (0, 8)));
    }

    // A ticket that cannot be read as one counts as none, and a new one takes its place.
    nv::test::writeText (machine.ticket(), "not a ticket\n");
    // The new ticket may fall on the other side of the half, so the version is compared with the
    // new ticket and not with the first lookup.
    const auto again = machine.lookUp();
    const auto replaced = machine.ticket().loadFileAsString();
    EXPECT_TRUE (replaced.matchesWildcard ("????????????????\r\n", false)) << replaced;
    EXPECT_EQ (again.version, versionByTicket (replaced));
}

// A ticket the installer cannot read or write as its own gives no turn: the installer then takes
// the rollout's release with everyone else, once its period ends.
TEST (RolloutTicket, ThatIsALinkOrAFolderGivesNoTurn)
{
    RollingOutMachine machine;
    // Half way through the rollout, a result of 1.4.0 means that no turn was given, unless a drawn
    // ticket happened to be late.
    machine.answer = rollingOutSince (machine.now - 500);
#ifndef _WIN32
    nv::test::ScratchFolder elsewhere;
    const auto target = elsewhere / "ticket";
    // The target holds a readable ticket whose turn comes at once. If the link were followed, the
    // lookup would take 1.5.0.
    nv::test::writeText (target, "0000000000000000\n");
    ASSERT_TRUE (target.createSymbolicLink (machine.ticket(), false));

    EXPECT_EQ (machine.lookUp().version, "1.4.0") << "a ticket of 0 would be in its turn";
    // The link is neither replaced nor written through: it is still a link, and its target keeps
    // its text.
    EXPECT_TRUE (machine.ticket().isSymbolicLink());
    EXPECT_EQ (target.loadFileAsString(), "0000000000000000\n");
    ASSERT_TRUE (machine.ticket().deleteFile());

    // A pipe is never read, which would wait for a writer for ever: a ticket is drawn in its place.
    ASSERT_EQ (mkfifo (machine.ticket().getFullPathName().toRawUTF8(), 0644), 0);
    // The version is not checked, since it depends on the ticket drawn.
    machine.lookUp();
    const auto drawn = nv::readStateFile (machine.ticket(), 17);
    ASSERT_TRUE (drawn.has_value());
    EXPECT_EQ (drawn->length(), 17) << *drawn;
    ASSERT_TRUE (machine.ticket().deleteFile());
#endif

    // A folder can be neither read as a ticket nor replaced by one, so it is left standing and the
    // lookup takes the release before the rollout.
    ASSERT_TRUE (machine.ticket().createDirectory());
    EXPECT_EQ (machine.lookUp().version, "1.4.0");
    EXPECT_TRUE (machine.ticket().isDirectory());

    // The folder still stands at the ticket's name. Once all 1000 seconds are over no ticket is
    // needed, so it no longer matters.
    machine.answer = rollingOutSince (machine.now - 1000);
    EXPECT_EQ (machine.lookUp().version, "1.5.0") << "once the period is over, every installer's turn has come";
}

/** The notes a lookup reads of a release whose signed payload carries the member given. */
juce::String notesOfAReleaseWith (const juce::String& notesMember)
{
    // notesMember is raw JSON with its own leading comma, or empty for a release without notes.
    // The lookup must succeed for the notes to be read, so refused notes come back as empty text
    // and do not cost the user the release.
    auto service =
        serviceAnswering (nv::test::signedEnvelope (
                              "{\"product\": \"tessary-free\", \"platform\": \"windows-x64\", \"version\": "
                              "\"1.4.0\", \"sha256\": \""
                              + digest + "\", \"expires\": " + juce::String (nowSeconds() + 3600) + notesMember + "}")
                              .toStdString());
    return nv::releaseNotesOf (nv::fetchLatestRelease (nv::test::askingTheServiceAt (service->endpoint()), "Free"));
}

// Notes are passed on as the vendor signed them, or not at all: never in part, never as markup.
TEST (ReleaseNotes, AreReadFromTheSignedPayloadWithinTheirBounds)
{
    // The letter takes two bytes in UTF-8, so half the limit in letters fills it exactly. The
    // limit thus counts bytes: the plain "e" added below is one too many.
    const auto longest = juce::String::repeatedString ("\u00e9", nv::maxReleaseNotesBytes / 2);
    // Headings, lists, emphasis, tabs and line breaks are plain text here and must come through
    // unchanged.
    const auto listed = juce::String ("## 1.4.0\n\n- Steadier meters\n- *Faster* scans\t(3 s)\n");

    EXPECT_EQ (notesOfAReleaseWith (""), "");
    // JSON::toString adds the quotes and escapes the line breaks and the tab, so the payload stays
    // valid JSON.
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": " + juce::JSON::toString (listed)), listed);
    // Compared inside EXPECT_TRUE, a mismatch does not print the two long texts.
    EXPECT_TRUE (notesOfAReleaseWith (", \"notes\": \"" + longest + "\"") == longest) << "the longest notes";
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": \"" + longest + "e\""), "") << "one byte too many";
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": \"See <a href=x>this</a>\""), "");
    // The doubled backslash leaves the escape to the JSON. The control character appears only once
    // the payload is decoded, so the decoded text is what must be checked.
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": \"Bell\\u0007\""), "");
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": \"Clear \\u009b2J\""), "") << "a C1 control";
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": \"Fixed \\u202etxt.exe\""), "") << "text set right to left";
    // Notes that are not text count as none, even when the list holds harmless words.
    EXPECT_EQ (notesOfAReleaseWith (", \"notes\": [\"Steadier meters\"]"), "");
}
} // namespace
