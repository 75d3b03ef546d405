#include "base/Failure.h"
#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/MemoryService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestKey.h"
#include "package/PackageIndex.h"
#include "release/SignedRelease.h"
#include "service/PackageDownload.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::MemoryService;
using nv::test::verifiedRelease;

std::unique_ptr<MemoryService> packageService (const std::string& package, int status = 200)
{
    auto service = std::make_unique<MemoryService>();
    const auto answer = [=] (const httplib::Request&, httplib::Response& response)
    {
        response.status = status;
        response.set_content (package, "application/zip");
    };
    service->Get ("/api/download/tessary-free", answer);
    service->Post ("/api/tessary/installer/download", answer);
    return service;
}

/** The release's package as the install downloads it, measured against the size its payload
    signs. */
juce::MemoryBlock download (const nv::ServiceClient& client, const nv::Release& release)
{
    return nv::downloadPackage (client, release, nv::packageSizeIn (nv::signedPayloadOf (release)));
}

juce::String failureOf (const nv::ServiceEndpoint& service, const nv::Release& release)
{
    return nv::test::failureOf ([&] { download ({ service, nv::Cancellation(), {} }, release); });
}

TEST (PackageDownload, GetsTheCurrentFreePackageForThePlatform)
{
    auto service = packageService ("zip bytes");

    EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Free", "1.4.0")),
               juce::MemoryBlock ("zip bytes", 9));
    download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Free", "1.4.0", "macos-universal"));

    const auto requests = service->requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].target, "/api/download/tessary-free?platform=windows");
    EXPECT_EQ (requests[0].body, "");
    EXPECT_EQ (requests[1].target, "/api/download/tessary-free?platform=mac");
}

TEST (PackageDownload, PostsThePremiumVersionAskedFor)
{
    auto service = packageService ("premium zip");

    EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Premium", "2.0.0-beta.3")),
               juce::MemoryBlock ("premium zip", 11));

    const auto requests = service->requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/api/tessary/installer/download");

    const auto body = juce::String (requests[0].body);
    const auto json = juce::JSON::parse (body);
    EXPECT_EQ (json["platform"].toString(), "windows");
    EXPECT_EQ (json["version"].toString(), "2.0.0-beta.3");
    EXPECT_EQ (json.getDynamicObject()->getProperties().size(), 2);
    EXPECT_LT (body.indexOf ("\"platform\""), body.indexOf ("\"version\""));
}

TEST (PackageDownload, AcceptsEightyMebibytesAndNotOneByteMore)
{
    {
        auto service = packageService (std::string ((size_t) nv::maxPackageBytes, 'z'));
        EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Free", "1.4.0"))
                       .getSize(),
                   (size_t) nv::maxPackageBytes);
    }
    {
        auto service = packageService (std::string ((size_t) nv::maxPackageBytes + 1, 'z'));
        EXPECT_EQ (failureOf (service->endpoint(), verifiedRelease ("Premium", "2.0.0")),
                   "Service response exceeds the allowed size.");
    }
}

TEST (PackageDownload, PassesTransportFailuresThrough)
{
    {
        auto service = packageService ("", 409);
        EXPECT_EQ (failureOf (service->endpoint(), verifiedRelease ("Premium", "2.0.0")),
                   "The release changed. Check for updates again.");
    }
    {
        auto service = packageService ("");
        EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Free", "1.4.0"))
                       .getSize(),
                   0u);
    }

    const nv::ServiceEndpoint nobody { "http://127.0.0.1:" + juce::String (nv::test::unusedPort()) };
    EXPECT_EQ (failureOf (nobody, verifiedRelease ("Free", "1.4.0")),
               "Cannot connect. Check your internet connection.");
}

/** A service that answers the Free package with the bytes and no length, ending the body by
    closing the connection, as an HTTP/1.0 server does. */
std::unique_ptr<MemoryService> closingService (const std::string& bytes)
{
    auto service = std::make_unique<MemoryService>();
    service->Get ("/api/download/tessary-free",
                  [=] (const httplib::Request&, httplib::Response& response)
                  {
                      response.set_content_provider ("application/zip",
                                                     [=] (size_t, httplib::DataSink& sink)
                                                     {
                                                         sink.write (bytes.data(), bytes.size());
                                                         sink.done();
                                                         return true;
                                                     });
                  });
    return service;
}

// Without a length, a body cut short reads as whole: the size the vendor signed tells it from a
// package that is not the signed one, so that a script tries again.
TEST (PackageDownload, ABodyShorterThanTheSignedSizeIsAnInterruption)
{
    const std::string package (100000, 'p');
    // clang-format off
    const struct
    {
        const char* name; size_t sent; juce::int64 signedSize; const char* outcome;
    } rows[] = {
        { "cut short", 40000, 100000, "Download interrupted. Check your internet connection and try again." },
        { "whole", 100000, 100000, "no failure" },
        { "no size signed", 40000, 0, "no failure" },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        auto service = closingService (package.substr (0, row.sent));
        const auto release =
            verifiedRelease ("Free", "1.4.0", "windows-x64", juce::String::repeatedString ("ab", 32), row.signedSize);
        juce::MemoryBlock received;
        const auto outcome = nv::test::failureOf (
            [&] {
                received = download ({ service->endpoint(), nv::Cancellation(), {} }, release);
            });

        EXPECT_EQ (outcome, row.outcome) << row.name;

        if (juce::String (row.outcome) == "no failure")
        {
            EXPECT_EQ (received.getSize(), row.sent) << row.name << ": the body ends with the connection";
        }
    }
}

TEST (PackageDownload, ReportsProgressLines)
{
    auto service = packageService (std::string (3 * 1048576, 'p'));
    juce::StringArray lines;
    download ({ service->endpoint(), nv::Cancellation(),
                [&] (const nv::Progress& report) { lines.add (report.line); } },
              verifiedRelease ("Free", "1.4.0"));

    EXPECT_EQ (lines.size(), 48);
    EXPECT_EQ (lines[lines.size() - 1], "Downloading / 3.0 MB");
}

TEST (PackageDownload, FetchesThePackagesTheVendorsServicePublished)
{
    nv::test::ScratchFolder packages;
    const auto free = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    const auto premium = nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1");
    auto service = std::make_unique<nv::test::ReleaseServiceInMemory> (packages.get());

    juce::MemoryBlock freeBytes, premiumBytes;
    ASSERT_TRUE (free.file.loadFileAsData (freeBytes));
    ASSERT_TRUE (premium.file.loadFileAsData (premiumBytes));
    EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Free", "1.4.0")),
               freeBytes);
    EXPECT_EQ (download ({ service->endpoint(), nv::Cancellation(), {} }, verifiedRelease ("Premium", "2.0.1")),
               premiumBytes);
    EXPECT_EQ (failureOf (service->endpoint(), verifiedRelease ("Premium", "2.0.0")),
               "The release changed. Check for updates again.");
}
} // namespace
