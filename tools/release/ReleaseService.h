#pragma once

#include "PackageFolder.h"

#include <juce_core/juce_core.h>

#include <httplib.h>

#include <functional>
#include <memory>
#include <vector>

namespace nv::vendor
{
/** Lets the server bind its port while connections of a server before it on that port still
    wait out their close (TIME_WAIT). cpp-httplib's own options allow that only after a server
    with the same options, which a server in a Windows program under Wine never has, and a
    service is started again on the same fixed port. */
void allowRestartOnPort (httplib::Server& server);

/** A release service on a loopback address: the update check (POST /api/tessary/updates), the
    Free download (GET /api/download/tessary-free?platform=), the Premium download (POST
    /api/tessary/installer/download) and each package by its file name, whole or a range of it
    (GET /api/tessary/packages/NAME), answered from what the given packages offer at the moment
    of the request (offersAt): an update check gets its channel's offer, the Free download the
    stable channel's release, and the Premium download and a package by name any release an
    offer makes. Each update check is signed afresh and expires an hour later; a Premium
    download of a version that no offer makes gets 409. Bad requests get 400 with a one-line
    reason. Only the given package files are ever served. Every answer tells caches how long
    they may keep it, as docs/releasing.md gives it ("Behind a CDN"). */
class ReleaseService
{
public:
    /** With logRequests, one line per answered request goes to standard output. The server
        given answers: an httplib::SSLServer for HTTPS. */
    ReleaseService (juce::MemoryBlock seed, std::vector<PublishedPackage> packages, bool logRequests,
                    std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>());

    /** Serves the roots of the vendor's chain of keys from the folder: GET
        /api/tessary/roots/N.json answers the folder's file N.json, and 404 while it has none (a
        link, or any other name, is never served). Without a folder every root is 404. Call
        before run. */
    void serveRootsFrom (const juce::File& folder);

    /** Answers the request as the server answers it, on the calling thread, without a socket:
        for a test that hands the installer a service in memory. A request no route takes gets
        404. */
    void answer (httplib::Request& request, httplib::Response& response) const;

    /** Binds host and port (0 for a free port); returns the port, or -1 when it cannot. */
    int bind (const juce::String& host, int port);

    /** Answers requests until stop is called. */
    void run();
    void stop();

private:
    /** A route of the service: its method, the pattern of its path, and what answers it. */
    struct Route
    {
        std::string method, pattern;
        void (ReleaseService::*answer) (const httplib::Request&, httplib::Response&) const;
    };

    static std::vector<Route> routes();

    void answerUpdateCheck (const httplib::Request&, httplib::Response&) const;
    void answerOpenDownload (const httplib::Request&, httplib::Response&) const;
    void answerVersionedDownload (const httplib::Request&, httplib::Response&) const;
    void answerPackage (const httplib::Request&, httplib::Response&) const;
    void answerRoot (const httplib::Request&, httplib::Response&) const;
    /** The package the stable channel offers of the edition and platform now. */
    const PublishedPackage* find (const juce::String& edition, const juce::String& platform) const;
    /** The service's own entry of a package an offer names. */
    const PublishedPackage* offered (const PublishedPackage& package) const;
    /** The first package that an offer of any channel makes now, as its release or its rollout,
        and that matches. */
    const PublishedPackage* findOffered (const std::function<bool (const PublishedPackage&)>& matches) const;

    juce::MemoryBlock seed;
    std::vector<PublishedPackage> packages;
    juce::File rootsFolder;
    std::unique_ptr<httplib::Server> server;
};
} // namespace nv::vendor
