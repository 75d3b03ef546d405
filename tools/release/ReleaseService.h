#pragma once

#include <juce_core/juce_core.h>

#include <httplib.h>

#include <memory>
#include <optional>
#include <vector>

namespace nv::vendor
{
/** A package archive the service offers, named by its identity. */
struct PublishedPackage
{
    juce::String edition, version, platform, sha256;
    juce::File file;
};

/** The newest package per edition and platform among the regular files in folder whose names
    are package names (Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip). Links and other names
    are skipped. */
std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder);

/** A PEM certificate and its PEM private key: what a service over TLS shows its clients. */
struct TlsFiles
{
    juce::File certificate, key;
};

/** A release service on a loopback address: the update check (POST /api/tessary/updates), the
    Free download (GET /api/download/tessary-free?platform=) and the Premium download (POST
    /api/tessary/installer/download), answered from the given packages. Each update check is
    signed afresh and expires an hour later; a Premium download of a version that is not the
    one offered gets 409. Bad requests get 400 with a one-line reason. Only the given package
    files are ever served. */
class ReleaseService
{
public:
    /** With logRequests, one line per answered request goes to standard output. With tls, the
        service speaks HTTPS only; throws when the files cannot be read. */
    ReleaseService (juce::MemoryBlock seed, std::vector<PublishedPackage> packages, bool logRequests,
                    const std::optional<TlsFiles>& tls = std::nullopt);

    /** Binds host and port (0 for a free port); returns the port, or -1 when it cannot. */
    int bind (const juce::String& host, int port);

    /** Answers requests until stop is called. */
    void run();
    void stop();

private:
    void answerUpdateCheck (const httplib::Request&, httplib::Response&) const;
    void answerFreeDownload (const httplib::Request&, httplib::Response&) const;
    void answerPremiumDownload (const httplib::Request&, httplib::Response&) const;
    const PublishedPackage* find (const juce::String& edition, const juce::String& platform) const;

    juce::MemoryBlock seed;
    std::vector<PublishedPackage> packages;
    std::unique_ptr<httplib::Server> server;
};
} // namespace nv::vendor
