#include "base/Failure.h"
#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/MemoryService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::MemoryService;
using nv::test::nowSeconds;
using nv::test::releaseEnvelope;

const juce::String digest = juce::String::repeatedString ("cd", 32);

/** A release service in memory answering every update check with body. */
std::unique_ptr<MemoryService> serviceAnswering (const std::string& body, int status = 200)
{
    auto service = std::make_unique<MemoryService>();
    service->Post ("/api/tessary/updates",
                   [=] (const httplib::Request&, httplib::Response& response)
                   {
                       response.status = status;
                       response.set_content (body, "application/json");
                   });
    return service;
}

juce::String failureOf (const nv::ServiceEndpoint& service, const juce::String& edition)
{
    return nv::test::failureOf ([&] { nv::fetchLatestRelease (nv::test::askingTheServiceAt (service), edition); });
}

TEST (UpdateCheck, ReturnsTheVerifiedReleaseAndSendsTheProductAndPlatform)
{
    const auto envelope = releaseEnvelope ("Premium", "2.0.1", "windows-x64", digest, nowSeconds() + 3600);
    auto service = serviceAnswering (envelope.toStdString());

    const auto release = nv::fetchLatestRelease (nv::test::askingTheServiceAt (service->endpoint()), "Premium");
    EXPECT_EQ (release.version, "2.0.1");
    EXPECT_EQ (release.sha256, digest);
    EXPECT_EQ (release.edition, "Premium");
    EXPECT_EQ (release.platform, "windows-x64");
    EXPECT_EQ (release.signedMetadata, envelope);

    const auto requests = service->requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/api/tessary/updates");

    const auto body = juce::String (requests[0].body);
    const auto json = juce::JSON::parse (body);
    EXPECT_EQ (json["product"].toString(), "tessary-premium");
    EXPECT_EQ (json["platform"].toString(), "windows-x64");
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 2);
    EXPECT_LT (body.indexOf ("\"product\""), body.indexOf ("\"platform\""));
}

// Only an installer that chose the beta channel says so; every other asks as installers always
// have, and services that know no channels answer both alike.
TEST (UpdateCheck, SendsTheChannelOnlyWhenTheBetaChannelIsChosen)
{
    auto service = serviceAnswering (
        releaseEnvelope ("Free", "1.5.0-beta.1", "windows-x64", digest, nowSeconds() + 3600).toStdString());
    const auto installation = nv::test::askingTheServiceAt (service->endpoint());

    EXPECT_EQ (nv::fetchLatestRelease (installation, "Free").choice.channel, nv::ReleaseChannel::stable);
    EXPECT_EQ (nv::fetchLatestRelease (installation, "Free", { nv::ReleaseChannel::beta }).choice.channel,
               nv::ReleaseChannel::beta);

    const auto requests = service->requests();
    ASSERT_EQ (requests.size(), 2u);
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
    std::function<std::string()> body;
    const char* expected;
    int status = 200;
};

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

std::string signedFor (const char* edition, juce::int64 expiresIn, const char* platform = "windows-x64")
{
    return releaseEnvelope (edition, "1.4.0", platform, digest, nowSeconds() + expiresIn).toStdString();
}

/** A correctly signed answer padded with spaces to exactly size bytes. */
std::string signedOfSize (size_t size)
{
    auto body = signedFor ("Free", 3600);
    body.append (size - body.size(), ' ');
    return body;
}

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
    auto service = serviceAnswering (signedFor ("Free", 3600));
    EXPECT_EQ (failureOf (service->endpoint(), "free"), "Invalid edition.");
    EXPECT_EQ (juce::JSON::parse (juce::String (service->requests().at (0).body))["product"].toString(),
               "tessary-free");
}

TEST (UpdateCheck, FailsToConnectWhenNoServiceRuns)
{
    EXPECT_EQ (failureOf ({ "http://127.0.0.1:" + juce::String (nv::test::unusedPort()) }, "Free"),
               "Cannot connect. Check your internet connection.");
}

TEST (UpdateCheck, FindsTheNewestReleaseOfTheVendorsService)
{
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.3.9");
    const auto free = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0-beta.2");
    const auto premium = nv::test::publishTestPackage (packages.get(), "Premium", "2.0.0-beta.3");
    nv::test::ReleaseServiceInMemory service (packages.get());

    const auto freeRelease = nv::fetchLatestRelease (nv::test::askingTheServiceAt (service.endpoint()), "Free");
    EXPECT_EQ (freeRelease.version, "1.4.0");
    EXPECT_EQ (freeRelease.sha256, free.sha256);

    const auto premiumRelease = nv::fetchLatestRelease (nv::test::askingTheServiceAt (service.endpoint()), "Premium");
    EXPECT_EQ (premiumRelease.version, "2.0.0-beta.3");
    EXPECT_EQ (premiumRelease.sha256, premium.sha256);
}
} // namespace
