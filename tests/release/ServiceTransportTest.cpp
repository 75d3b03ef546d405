#include "base/Failure.h"
#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "release/ServiceTransport.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
using nv::test::LoopbackServer;

juce::String failureOf (const juce::URL& url, bool post = false, juce::int64 limit = 65536)
{
    return nv::test::failureOf ([&] { nv::callReleaseService (url, post, limit, 5000, {}); });
}

void answerWith (httplib::Server& server, const char* path, int status, std::string body)
{
    server.Get (path,
                [status, body] (const httplib::Request&, httplib::Response& response)
                {
                    response.status = status;
                    response.set_content (body, "application/octet-stream");
                });
}

TEST (ServiceTransport, ReturnsTheBodyOfA200Answer)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            answerWith (s, "/body", 200, std::string ("signed\0bytes", 12));
            answerWith (s, "/empty", 200, "");
        });

    const auto body = nv::callReleaseService (juce::URL (server.origin() + "/body"), false, 65536, 5000, {});
    EXPECT_EQ (body, juce::MemoryBlock ("signed\0bytes", 12));
    EXPECT_EQ (nv::callReleaseService (juce::URL (server.origin() + "/empty"), false, 65536, 5000, {}).getSize(), 0u);
}

TEST (ServiceTransport, MapsEveryOtherStatusToAFailure)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            answerWith (s, "/changed", 409, "changed");
            answerWith (s, "/unavailable", 503, "busy");
            answerWith (s, "/missing", 404, "");
            s.Get ("/moved", [] (const httplib::Request&, httplib::Response& response)
                   { response.set_redirect ("/elsewhere", 302); });
            answerWith (s, "/elsewhere", 200, "followed");
        });

    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/changed")), "The release changed. Check for updates again.");
    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/unavailable")),
               "Download service returned 503. Try again later.");
    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/missing")), "Download service returned 404. Try again later.");

    const auto before = server.requests().size();
    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/moved")), "Download service returned 302. Try again later.");
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), before + 1) << "the redirect must not be followed";
    EXPECT_EQ (requests.back().target, "/moved");
}

TEST (ServiceTransport, FailsToConnectWhereNothingListens)
{
    EXPECT_EQ (failureOf (juce::URL ("http://127.0.0.1:" + juce::String (nv::test::unusedPort()) + "/x")),
               "Cannot connect. Check your internet connection.");
}

TEST (ServiceTransport, AcceptsABodyOfExactlyTheLimitAndNotOneByteMore)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            answerWith (s, "/limit", 200, std::string (65536, 'a'));
            answerWith (s, "/over", 200, std::string (65537, 'a'));
        });

    EXPECT_EQ (nv::callReleaseService (juce::URL (server.origin() + "/limit"), false, 65536, 5000, {}).getSize(),
               65536u);
    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/over")), "Service response exceeds the allowed size.");
    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/limit"), false, 65535),
               "Service response exceeds the allowed size.");
}

TEST (ServiceTransport, SendsTheFixedHeadersOnGetAndPost)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            answerWith (s, "/get", 200, "ok");
            s.Post ("/post", [] (const httplib::Request&, httplib::Response& response)
                    { response.set_content ("ok", "text/plain"); });
        });

    nv::callReleaseService (juce::URL (server.origin() + "/get?platform=windows"), false, 65536, 5000, {});
    nv::callReleaseService (juce::URL (server.origin() + "/post").withPOSTData ("{\"a\": 1}"), true, 65536, 5000, {});

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].target, "/get?platform=windows");
    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].body, "{\"a\": 1}");

    for (const auto& request : requests)
    {
        EXPECT_EQ (request.headers.count ("Content-Type"), 1u);
        EXPECT_EQ (request.headers.find ("Content-Type")->second, "application/json");
        EXPECT_EQ (request.headers.count ("User-Agent"), 1u);
        EXPECT_EQ (request.headers.find ("User-Agent")->second, "Norvane-Installer/0.1.1");
    }
}

TEST (ServiceTransport, ReportsOneProgressLinePerReadThatNeverDecreases)
{
    const size_t size = 5 * 65536 + 37856;
    LoopbackServer server ([&] (httplib::Server& s) { answerWith (s, "/package", 200, std::string (size, 'p')); });

    juce::StringArray lines;
    const auto body = nv::callReleaseService (juce::URL (server.origin() + "/package"), false, 83886080, 5000,
                                              [&] (const juce::String& line) { lines.add (line); });

    ASSERT_EQ (body.getSize(), size);
    ASSERT_EQ (lines.size(), 6) << "one line per 64 KiB read";
    EXPECT_EQ (lines[0], "Downloading / 0.1 MB");
    EXPECT_EQ (lines[5], "Downloading / 0.3 MB");

    for (int i = 0; i < lines.size(); ++i)
    {
        EXPECT_TRUE (std::regex_match (lines[i].toStdString(), std::regex ("Downloading / [0-9]+\\.[0-9] MB")))
            << lines[i];

        if (i > 0)
        {
            EXPECT_GE (lines[i].fromFirstOccurrenceOf ("/ ", false, false).getDoubleValue(),
                       lines[i - 1].fromFirstOccurrenceOf ("/ ", false, false).getDoubleValue());
        }
    }
}

TEST (ServiceTransport, TakesSmallPiecesInWholeReadsAndReturnsABodyCutShort)
{
    const size_t size = 3 * 65536 + 100;
    LoopbackServer server (
        [&] (httplib::Server& s)
        {
            s.Get ("/pieces",
                   [&] (const httplib::Request&, httplib::Response& response)
                   {
                       response.set_chunked_content_provider ("application/octet-stream",
                                                              [&, sent = size_t { 0 }] (size_t,
                                                                                        httplib::DataSink& sink) mutable
                                                              {
                                                                  const std::string
                                                                      piece (std::min<size_t> (1000, size - sent), 'p');
                                                                  sink.write (piece.data(), piece.size());
                                                                  sent += piece.size();

                                                                  if (sent == size)
                                                                      sink.done();

                                                                  return true;
                                                              });
                   });
            // Declares 200000 bytes and closes after 100000.
            s.Get ("/short",
                   [] (const httplib::Request&, httplib::Response& response)
                   {
                       response.set_content_provider (200000, "application/octet-stream",
                                                      [] (size_t offset, size_t, httplib::DataSink& sink)
                                                      {
                                                          if (offset >= 100000)
                                                              return false;

                                                          const std::string half (100000, 's');
                                                          sink.write (half.data(), half.size());
                                                          return true;
                                                      });
                   });
        });

    juce::StringArray lines;
    const auto body = nv::callReleaseService (juce::URL (server.origin() + "/pieces"), false, 83886080, 5000,
                                              [&] (const juce::String& line) { lines.add (line); });
    EXPECT_EQ (body.getSize(), size);
    EXPECT_EQ (lines.size(), 4) << "three whole 64 KiB reads and the rest, not one line per piece";

    EXPECT_EQ (nv::callReleaseService (juce::URL (server.origin() + "/short"), false, 83886080, 5000, {}).getSize(),
               100000u);
}

TEST (ServiceTransport, WorksWithoutAProgressCallback)
{
    LoopbackServer server ([] (httplib::Server& s) { answerWith (s, "/package", 200, std::string (200000, 'p')); });
    EXPECT_EQ (nv::callReleaseService (juce::URL (server.origin() + "/package"), false, 83886080, 5000, {}).getSize(),
               200000u);
}

TEST (ServiceTransport, WritesMegabytesWithOneDecimal)
{
    const size_t size = 13107200;
    LoopbackServer server ([&] (httplib::Server& s) { answerWith (s, "/large", 200, std::string (size, 'l')); });

    juce::StringArray lines;
    nv::callReleaseService (juce::URL (server.origin() + "/large"), false, 83886080, 5000,
                            [&] (const juce::String& line) { lines.add (line); });

    EXPECT_EQ (lines.size(), 200);
    EXPECT_EQ (lines[lines.size() - 1], "Downloading / 12.5 MB");
}
} // namespace
