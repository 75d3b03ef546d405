#include "base/Failure.h"
#include "base/ProductVersion.h"
#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/MemoryService.h"
#include "package/PackageLimits.h"
#include "service/ServiceClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace
{
using nv::test::LoopbackServer;
using nv::test::MemoryService;

/** A call of the client's, as the update check makes one, of what the service answers at the
    path. */
juce::MemoryBlock call (MemoryService& service, const char* path, juce::int64 limit = 65536,
                        nv::ProgressCallback progress = {})
{
    return nv::callService ({ service.endpoint(), nv::Cancellation(), std::move (progress) },
                            { juce::URL (service.endpoint().origin + path), nv::HttpMethod::get, limit, 5000, 60000 });
}

juce::String failureOf (MemoryService& service, const char* path, juce::int64 limit = 65536)
{
    return nv::test::failureOf ([&] { call (service, path, limit); });
}

/** The same call over a socket, through the platform's exchange. */
juce::String failureOf (const juce::URL& url)
{
    return nv::test::failureOf (
        [&] {
            nv::callService ({ {}, nv::Cancellation(), {} }, { url, nv::HttpMethod::get, 65536, 5000, 60000 });
        });
}

template <typename Server>
void answerWith (Server& server, const char* path, int status, std::string body)
{
    server.Get (path,
                [status, body] (const httplib::Request&, httplib::Response& response)
                {
                    response.status = status;
                    response.set_content (body, "application/octet-stream");
                });
}

TEST (ServiceClient, ReturnsTheBodyOfA200Answer)
{
    MemoryService service;
    answerWith (service, "/body", 200, std::string ("signed\0bytes", 12));
    answerWith (service, "/empty", 200, "");

    EXPECT_EQ (call (service, "/body"), juce::MemoryBlock ("signed\0bytes", 12));
    EXPECT_EQ (call (service, "/empty").getSize(), 0u);
}

TEST (ServiceClient, MapsEveryOtherStatusToAFailure)
{
    MemoryService service;
    answerWith (service, "/changed", 409, "changed");
    answerWith (service, "/unavailable", 503, "busy");
    answerWith (service, "/missing", 404, "");

    EXPECT_EQ (failureOf (service, "/changed"), "The release changed. Check for updates again.");
    EXPECT_EQ (failureOf (service, "/unavailable"), "Download service returned 503. Try again later.");
    EXPECT_EQ (failureOf (service, "/missing"), "Download service returned 404. Try again later.");
}

TEST (ServiceClient, FollowsNoRedirect)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            s.Get ("/moved", [] (const httplib::Request&, httplib::Response& response)
                   { response.set_redirect ("/elsewhere", 302); });
            answerWith (s, "/elsewhere", 200, "followed");
        });

    EXPECT_EQ (failureOf (juce::URL (server.origin() + "/moved")), "Download service returned 302. Try again later.");
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u) << "the redirect must not be followed";
    EXPECT_EQ (requests.back().target, "/moved");
}

TEST (ServiceClient, FailsToConnectWhereNothingListens)
{
    EXPECT_EQ (failureOf (juce::URL ("http://127.0.0.1:" + juce::String (nv::test::unusedPort()) + "/x")),
               "Cannot connect. Check your internet connection.");
}

TEST (ServiceClient, AcceptsABodyOfExactlyTheLimitAndNotOneByteMore)
{
    MemoryService service;
    answerWith (service, "/limit", 200, std::string (65536, 'a'));
    answerWith (service, "/over", 200, std::string (65537, 'a'));

    EXPECT_EQ (call (service, "/limit").getSize(), 65536u);
    EXPECT_EQ (failureOf (service, "/over"), "Service response exceeds the allowed size.");
    EXPECT_EQ (failureOf (service, "/limit", 65535), "Service response exceeds the allowed size.");
}

TEST (ServiceClient, SendsTheFixedHeadersOnGetAndPost)
{
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            answerWith (s, "/get", 200, "ok");
            s.Post ("/post", [] (const httplib::Request&, httplib::Response& response)
                    { response.set_content ("ok", "text/plain"); });
        });

    const nv::ServiceClient client { {}, nv::Cancellation(), {} };
    nv::callService (client, { juce::URL (server.origin() + "/get?platform=windows"), nv::HttpMethod::get, 65536, 5000,
                               60000 });
    nv::callService (client, { juce::URL (server.origin() + "/post").withPOSTData ("{\"a\": 1}"), nv::HttpMethod::post,
                               65536, 5000, 60000 });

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
        EXPECT_EQ (request.headers.find ("User-Agent")->second,
                   std::string ("Norvane-Installer/") + nv::productVersion);
    }
}

TEST (ServiceClient, ReportsOneProgressLinePerReadThatNeverDecreases)
{
    const size_t size = 5 * 65536 + 37856;
    MemoryService service;
    answerWith (service, "/package", 200, std::string (size, 'p'));

    juce::StringArray lines;
    std::vector<nv::StepMeasure> measures;
    const auto body = call (service, "/package", nv::maxPackageBytes,
                            [&] (const nv::Progress& report)
                            {
                                lines.add (report.line);
                                measures.push_back (report.measure.value());
                            });

    ASSERT_EQ (body.getSize(), size);
    ASSERT_EQ (lines.size(), 6) << "one line per 64 KiB read";

    for (size_t i = 0; i < measures.size(); ++i)
    {
        EXPECT_EQ (measures[i].step, nv::InstallStep::download);
        EXPECT_EQ (measures[i].done, (juce::int64) std::min (size, (i + 1) * 65536)) << "bytes held after read " << i;
        EXPECT_EQ (measures[i].total, (juce::int64) size) << "the length the answer announced";
    }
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

TEST (ServiceClient, TakesSmallPiecesInWholeReads)
{
    const size_t size = 3 * 65536 + 100;
    MemoryService service;
    service.Get ("/pieces",
                 [&] (const httplib::Request&, httplib::Response& response)
                 {
                     response.set_chunked_content_provider ("application/octet-stream",
                                                            [&, sent = size_t { 0 }] (size_t,
                                                                                      httplib::DataSink& sink) mutable
                                                            {
                                                                const std::string piece (std::min<size_t> (1000,
                                                                                                           size - sent),
                                                                                         'p');
                                                                sink.write (piece.data(), piece.size());
                                                                sent += piece.size();

                                                                if (sent == size)
                                                                    sink.done();

                                                                return true;
                                                            });
                 });

    juce::StringArray lines;
    const auto started = juce::Time::getMillisecondCounter();
    const auto body =
        call (service, "/pieces", nv::maxPackageBytes, [&] (const nv::Progress& report) { lines.add (report.line); });
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);
    EXPECT_EQ (body.getSize(), size);

    // Bytes that wait a quarter of a second are counted while they wait, so a loaded machine may
    // show a line more for each quarter that passed: never one a piece.
    EXPECT_GE (lines.size(), 4) << "three whole 64 KiB reads and the rest";
    EXPECT_LE (lines.size(), 4 + elapsed / 250 + 1) << "not one line per piece, in " << elapsed << " ms";
}

// On a slow line a whole 64 KiB read takes many seconds: the bytes that arrived meanwhile are
// measured while they keep coming, and not only once the read is whole.
TEST (ServiceClient, MeasuresABodyThatTricklesInBeforeItsFirstWholeRead)
{
    static constexpr size_t piece = 1000, pieces = 20;
    LoopbackServer server (
        [&] (httplib::Server& s)
        {
            s.Get ("/slow",
                   [&] (const httplib::Request&, httplib::Response& response)
                   {
                       response.set_content_provider (piece * pieces, "application/octet-stream",
                                                      [] (size_t, size_t, httplib::DataSink& sink)
                                                      {
                                                          std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                                          const std::string bytes (piece, 's');
                                                          return sink.write (bytes.data(), bytes.size());
                                                      });
                   });
        });

    std::vector<juce::int64> measured;
    const auto body =
        nv::callService ({ {},
                           nv::Cancellation(),
                           [&] (const nv::Progress& report) { measured.push_back (report.measure.value().done); } },
                         { juce::URL (server.origin() + "/slow"), nv::HttpMethod::get, nv::maxPackageBytes, 5000,
                           60000 });

    ASSERT_EQ (body.getSize(), piece * pieces);
    ASSERT_GE (measured.size(), 2u) << "measured while the body arrived over two seconds, not only at its end";
    EXPECT_LT (measured.front(), (juce::int64) (piece * pieces));
    EXPECT_TRUE (std::is_sorted (measured.begin(), measured.end()));
    EXPECT_EQ (measured.back(), (juce::int64) (piece * pieces));
}

TEST (ServiceClient, WorksWithoutAProgressCallback)
{
    MemoryService service;
    answerWith (service, "/package", 200, std::string (200000, 'p'));
    EXPECT_EQ (call (service, "/package", nv::maxPackageBytes).getSize(), 200000u);
}

TEST (ServiceClient, WritesMegabytesWithOneDecimal)
{
    const size_t size = 13107200;
    MemoryService service;
    answerWith (service, "/large", 200, std::string (size, 'l'));

    juce::StringArray lines;
    call (service, "/large", nv::maxPackageBytes, [&] (const nv::Progress& report) { lines.add (report.line); });

    EXPECT_EQ (lines.size(), 200);
    EXPECT_EQ (lines[lines.size() - 1], "Downloading / 12.5 MB");
}

/** Holds the handlers that wait on it until the test opens it, which it must do before the
    server goes, so that the server's threads can end. */
class Gate
{
public:
    void open()
    {
        const std::lock_guard<std::mutex> hold (lock);
        isOpen = true;
        opened.notify_all();
    }

    void waitUntilOpen()
    {
        std::unique_lock<std::mutex> hold (lock);
        opened.wait (hold, [this] { return isOpen; });
    }

private:
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;
};

struct EndCase
{
    const char* name;
    /** Sets up "/body" on the server; a handler may wait at the gate until the request is over. */
    std::function<void (httplib::Server&, Gate&)> route;
    int timeoutMs, deadlineMs;
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const EndCase& row)
{
    return out << row.name;
}

class BodyEnd : public testing::TestWithParam<EndCase>
{
};

TEST_P (BodyEnd, EndsWithTheExpectedMessage)
{
    const auto& row = GetParam();
    Gate gate;
    LoopbackServer server ([&] (httplib::Server& s) { row.route (s, gate); });

    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       nv::callService ({ {}, nv::Cancellation(), {} },
                                        { juce::URL (server.origin() + "/body"), nv::HttpMethod::get,
                                          nv::maxPackageBytes, row.timeoutMs, row.deadlineMs });
                   }),
               row.expected);
    gate.open();
}

TEST (ServiceClient, MeasuresAgainstNoTotalWhereTheAnswerAnnouncesNoLength)
{
    MemoryService service;
    service.Get ("/chunked",
                 [] (const httplib::Request&, httplib::Response& response)
                 {
                     response.set_chunked_content_provider ("application/octet-stream",
                                                            [] (size_t, httplib::DataSink& sink)
                                                            {
                                                                const std::string body (100000, 'c');
                                                                sink.write (body.data(), body.size());
                                                                sink.done();
                                                                return true;
                                                            });
                 });

    std::vector<nv::StepMeasure> measures;
    call (service, "/chunked", nv::maxPackageBytes,
          [&] (const nv::Progress& report) { measures.push_back (report.measure.value()); });

    ASSERT_EQ (measures.size(), 2u);
    EXPECT_EQ (measures.back().done, 100000);
    EXPECT_EQ (measures.back().total, 0);
}

/** Where in the exchange the test asks the transport to stop. */
enum class CancelPoint
{
    beforeTheCall,
    whileTheStatusIsAwaited,
    afterTheFirstRead
};

TEST (ServiceClient, StopsWithCancelledWhereverTheCancellationIsRequested)
{
    for (const auto point :
         { CancelPoint::beforeTheCall, CancelPoint::whileTheStatusIsAwaited, CancelPoint::afterTheFirstRead })
    {
        Gate gate;
        std::promise<void> reached;
        LoopbackServer server (
            [&] (httplib::Server& s)
            {
                s.Get ("/body",
                       [&] (const httplib::Request&, httplib::Response& response)
                       {
                           if (point == CancelPoint::whileTheStatusIsAwaited)
                           {
                               reached.set_value();
                               gate.waitUntilOpen();
                           }

                           // After its first 64 KiB the body stalls until the test ends.
                           response.set_content_provider (200000, "application/octet-stream",
                                                          [&] (size_t offset, size_t, httplib::DataSink& sink)
                                                          {
                                                              if (offset > 0)
                                                                  gate.waitUntilOpen();

                                                              const std::string first (65536, 'b');
                                                              return sink.write (first.data(), first.size());
                                                          });
                       });
            });

        nv::Cancellation cancellation;

        if (point == CancelPoint::beforeTheCall)
            cancellation.request();

        std::thread asker;

        if (point == CancelPoint::whileTheStatusIsAwaited)
            asker = std::thread (
                [&]
                {
                    reached.get_future().wait();
                    cancellation.request();
                });

        // Only the cancellation ends the exchange before its time-out.
        const auto failure = nv::test::failureOf (
            [&]
            {
                nv::callService ({ {}, cancellation, [&] (const nv::Progress&) { cancellation.request(); } },
                                 { juce::URL (server.origin() + "/body"), nv::HttpMethod::get, nv::maxPackageBytes,
                                   30000, 60000 });
            });

        EXPECT_EQ (failure, "Cancelled. Nothing was changed.") << (int) point;
        gate.open();

        if (asker.joinable())
            asker.join();
    }
}

/** Answers one request with a status line, then one byte of a header line every 50 ms, each well
    within any receive time-out, and after 20 s the rest of a whole answer, "ok": a transport
    that waits through it all takes that answer long past its deadline. */
class TricklingServer
{
public:
    TricklingServer()
    {
        EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));
        thread = std::thread ([this] { serve(); });
    }

    ~TricklingServer()
    {
        stopped = true;
        listener.close();
        thread.join();
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()); }

    /** Waits until the status line has gone out. */
    void waitUntilTrickling() { trickling.get_future().wait(); }

    /** Whether the whole answer has gone out. */
    bool isDone() const { return done; }

private:
    void serve()
    {
        const std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

        if (client == nullptr || ! send (*client, "HTTP/1.1 200 OK\r\nX-Slow: "))
            return;

        trickling.set_value();

        for (int sent = 0; sent < 400 && ! stopped; ++sent)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));

            if (! send (*client, "a"))
                return;
        }

        send (*client, "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        done = true;
    }

    /** Writes without a signal where the peer has gone. */
    static bool send (juce::StreamingSocket& socket, const std::string& text)
    {
#ifdef _WIN32
        return ::send ((SOCKET) socket.getRawSocketHandle(), text.data(), (int) text.size(), 0) == (int) text.size();
#else
        return ::send (socket.getRawSocketHandle(), text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
#endif
    }

    juce::StreamingSocket listener;
    std::atomic<bool> stopped { false }, done { false };
    std::promise<void> trickling;
    std::thread thread;
};

// Header lines that keep coming a byte at a time never end the receive time-out: the deadline
// and Cancel must end the exchange all the same, long before the server is done.
TEST (ServiceClient, HeaderLinesTrickledPastTheDeadlineOrCancelEndTheExchange)
{
    {
        TricklingServer server;
        EXPECT_EQ (nv::test::failureOf (
                       [&]
                       {
                           nv::callService ({ {}, nv::Cancellation(), {} },
                                            { juce::URL (server.origin() + "/body"), nv::HttpMethod::get,
                                              nv::maxPackageBytes, 5000, 1500 });
                       }),
                   "Cannot connect. Check your internet connection.");
        EXPECT_FALSE (server.isDone());
    }

    TricklingServer server;
    nv::Cancellation cancellation;
    std::thread asker (
        [&]
        {
            server.waitUntilTrickling();
            cancellation.request();
        });
    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       nv::callService ({ {}, cancellation, {} },
                                        { juce::URL (server.origin() + "/body"), nv::HttpMethod::get,
                                          nv::maxPackageBytes, 5000, 60000 });
                   }),
               "Cancelled. Nothing was changed.");
    EXPECT_FALSE (server.isDone());
    asker.join();
}

const char* const interrupted = "Download interrupted. Check your internet connection and try again.";
const char* const cannotConnect = "Cannot connect. Check your internet connection.";

/** Announces length bytes, sends the first sent of them, and closes the connection. */
template <typename Server>
void sendPart (Server& server, size_t length, size_t sent, int status = 200)
{
    server.Get ("/body",
                [=] (const httplib::Request&, httplib::Response& response)
                {
                    response.status = status;
                    response.set_content_provider (length, "application/octet-stream",
                                                   [=] (size_t offset, size_t, httplib::DataSink& sink)
                                                   {
                                                       if (offset >= sent)
                                                           return false;

                                                       const std::string part (sent, 'p');
                                                       return sink.write (part.data(), part.size());
                                                   });
                });
}

// clang-format off
std::vector<EndCase> bodyEnds()
{
    std::vector<EndCase> rows {
        EndCase { "closedShortOfTheAnnouncedLength", [] (httplib::Server& s, Gate&) { sendPart (s, 200000, 100000); }, 5000, 60000, interrupted },
        EndCase { "stalledAfterTheStatus", [] (httplib::Server& s, Gate& gate)
            {
                s.Get ("/body", [&gate] (const httplib::Request&, httplib::Response& response)
                {
                    response.set_content_provider (200000, "application/octet-stream", [&gate] (size_t, size_t, httplib::DataSink& sink)
                    {
                        const std::string part (10, 's');
                        sink.write (part.data(), part.size());
                        gate.waitUntilOpen();
                        return false;
                    });
                });
            }, 1000, 60000, interrupted },
        EndCase { "drippingPastTheDeadline", [] (httplib::Server& s, Gate&)
            {
                // A kilobyte every 10 ms: well above any stall rule, and never done.
                s.Get ("/body", [] (const httplib::Request&, httplib::Response& response)
                {
                    response.set_content_provider (50000000, "application/octet-stream", [] (size_t, size_t, httplib::DataSink& sink)
                    {
                        std::this_thread::sleep_for (std::chrono::milliseconds (10));
                        const std::string drop (1000, 'd');
                        return sink.write (drop.data(), drop.size());
                    });
                });
            }, 5000, 1500, cannotConnect },
        EndCase { "noStatusBeforeTheDeadline", [] (httplib::Server& s, Gate& gate)
            {
                s.Get ("/body", [&gate] (const httplib::Request&, httplib::Response&) { gate.waitUntilOpen(); });
            }, 60000, 1000, cannotConnect }
    };
    // WinINet, under Wine at least, takes a chunked body cut off by a closed connection for a
    // whole one: there only an announced length tells, and the digest check still refuses it.
#ifndef _WIN32
    rows.push_back (EndCase { "closedInTheMiddleOfChunks", [] (httplib::Server& s, Gate&)
            {
                s.Get ("/body", [] (const httplib::Request&, httplib::Response& response)
                {
                    response.set_chunked_content_provider ("application/octet-stream", [] (size_t offset, httplib::DataSink& sink)
                    {
                        const std::string piece (1000, 'c');
                        return offset == 0 && sink.write (piece.data(), piece.size());
                    });
                });
            }, 5000, 60000, interrupted });
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Table, BodyEnd, testing::ValuesIn (bodyEnds()),
                          [] (const auto& info) { return std::string (info.param.name); });

struct CutCase
{
    const char* name;
    /** Sets up "/body" on the service. */
    std::function<void (MemoryService&)> route;
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const CutCase& row)
{
    return out << row.name;
}

class CutBody : public testing::TestWithParam<CutCase>
{
};

// What the client makes of a body that ends short, wherever the exchange that carried it ended it.
TEST_P (CutBody, EndsWithTheExpectedMessage)
{
    const auto& row = GetParam();
    MemoryService service;
    row.route (service);
    EXPECT_EQ (failureOf (service, "/body", nv::maxPackageBytes), row.expected);
}

const CutCase cutBodies[] = {
    { "closedShortOfTheAnnouncedLength", [] (MemoryService& s) { sendPart (s, 200000, 100000); }, interrupted },
    { "refusedStatusOverACutBody", [] (MemoryService& s) { sendPart (s, 200000, 100000, 503); }, "Download service returned 503. Try again later." },
    { "closedInTheMiddleOfChunks", [] (MemoryService& s)
        {
            s.Get ("/body", [] (const httplib::Request&, httplib::Response& response)
            {
                response.set_chunked_content_provider ("application/octet-stream", [] (size_t offset, httplib::DataSink& sink)
                {
                    const std::string piece (1000, 'c');
                    return offset == 0 && sink.write (piece.data(), piece.size());
                });
            });
        }, interrupted },
};

INSTANTIATE_TEST_SUITE_P (Table, CutBody, testing::ValuesIn (cutBodies),
                          [] (const auto& info) { return std::string (info.param.name); });
// clang-format on
} // namespace
