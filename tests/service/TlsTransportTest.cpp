#include "fixtures/FailureOf.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/TestCertificates.h"
#include "service/ServiceClient.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::LoopbackServer;

/** The release service's transport against a loopback server over TLS that shows one of the
    test certificates, trusting only the test authority. */
struct TlsCase
{
    const char* certificate;
    const char* host;
    const char* expected;
};

void PrintTo (const TlsCase& c, std::ostream* os)
{
    *os << c.certificate << " at " << c.host;
}

class TlsTransport : public testing::TestWithParam<TlsCase>
{
};

TEST_P (TlsTransport, TakesTheBodyOnlyFromAServerItCanTrust)
{
    const auto& c = GetParam();
    const auto files = nv::test::testCertificate (c.certificate);
    LoopbackServer server (
        [] (httplib::Server& s)
        {
            s.Get ("/body", [] (const httplib::Request&, httplib::Response& response)
                   { response.set_content ("signed bytes", "application/octet-stream"); });
        },
        std::make_unique<httplib::SSLServer> (files.certificate.getFullPathName().toRawUTF8(),
                                              files.key.getFullPathName().toRawUTF8()),
        "https");
    const juce::URL url ("https://" + juce::String (c.host) + ":" + juce::String (server.port()) + "/body");
    juce::MemoryBlock body;

    EXPECT_EQ (nv::test::failureOf (
                   [&]
                   {
                       body = nv::callService ({ { {}, nv::test::testAuthority().getFullPathName() },
                                                 nv::Cancellation(),
                                                 {} },
                                               { url, nv::HttpMethod::get, 65536, 5000, 60000 });
                   }),
               c.expected);

    if (juce::String (c.expected) == "no failure")
    {
        EXPECT_EQ (body.toString(), "signed bytes");
        EXPECT_EQ (server.requests().size(), 1u);
    }
    else
    {
        // Refused in the handshake: not even the request was sent.
        EXPECT_TRUE (server.requests().empty());
    }
}

constexpr auto cannotConnect = "Cannot connect. Check your internet connection.";

INSTANTIATE_TEST_SUITE_P (Certificates, TlsTransport,
                          testing::Values (TlsCase { "server", "127.0.0.1", "no failure" },
                                           TlsCase { "server", "localhost", "no failure" },
                                           TlsCase { "self-signed", "127.0.0.1", cannotConnect },
                                           TlsCase { "other-host", "127.0.0.1", cannotConnect },
                                           TlsCase { "expired", "127.0.0.1", cannotConnect },
                                           TlsCase { "unknown-authority", "127.0.0.1", cannotConnect }));
} // namespace
