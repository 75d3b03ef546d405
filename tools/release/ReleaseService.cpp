#include "ReleaseService.h"

#include "ReleaseOffer.h"
#include "ReleaseSigning.h"
#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageIndex.h"
#include "release/SignedRelease.h"
#include "release/Version.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <regex>
#include <utility>

namespace nv::vendor
{
namespace
{
constexpr juce::int64 answerValiditySeconds = 3600;
constexpr size_t sendChunkBytes = 1 << 16;
constexpr size_t maxRequestBodyBytes = 1 << 16;
constexpr juce::int64 forEverSeconds = 365 * 86400;

void refuse (httplib::Response& response, int status, const juce::String& reason)
{
    response.status = status;
    response.set_content ((reason + "\n").toStdString(), "text/plain; charset=utf-8");
}

/** The time as HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT"), in English in every locale. */
std::string httpDate (juce::int64 secondsSince1970)
{
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const auto time = (std::time_t) secondsSince1970;
    std::tm parts {};
#ifdef _WIN32
    gmtime_s (&parts, &time);
#else
    gmtime_r (&time, &parts);
#endif
    char text[32];
    std::snprintf (text, sizeof (text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                   months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

/** How long caches may keep an answer, as docs/releasing.md gives it ("Behind a CDN"). An answer
    that names none is kept by none. */
enum class Lifetime
{
    /** Bytes that never change: a package by its name, a root. */
    forEver,
    /** The Free download, which names no version: asked again, by its ETag, each time. */
    revalidated,
    /** The root after the newest, which every update check asks for, until it is published. */
    untilANewRoot,
    none
};

void keep (httplib::Response& response, Lifetime lifetime)
{
    if (lifetime == Lifetime::forEver)
    {
        response.set_header ("Cache-Control", "public, max-age=31536000, immutable");
        response.set_header ("Expires", httpDate (juce::Time::currentTimeMillis() / 1000 + forEverSeconds));
    }
    else if (lifetime == Lifetime::revalidated)
    {
        response.set_header ("Cache-Control", "public, no-cache");
    }
    else if (lifetime == Lifetime::untilANewRoot)
    {
        // Well inside the renewal period, so that installers learn of a new root soon after.
        response.set_header ("Cache-Control", "public, max-age=600");
    }
    else
    {
        response.set_header ("Cache-Control", "no-store");
    }
}

/** Every answer that did not say how long it may be kept, httplib's own refusals among them, is
    kept by no cache. */
void keepNothingUnlessTold (httplib::Response& response)
{
    if (! response.has_header ("Cache-Control"))
        keep (response, Lifetime::none);
}

/** The request body as a JSON object, or void when it is anything else. Parsed the installer's
    way, which bounds the nesting. */
juce::var jsonObjectBody (const httplib::Request& request)
{
    // The text would end at a zero byte, and what follows it go unread.
    if (request.body.find ('\0') != std::string::npos)
        return {};

    try
    {
        const auto parsed = parseServiceJson (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
        // An array reads as an object in JUCE's var.
        return parsed.isObject() && ! parsed.isArray() ? parsed : juce::var();
    }
    catch (const Failure&)
    {
        return {};
    }
}

/** A member of a request as text; a member that is no string reads as missing, rather than as
    whatever a number, a flag or an object would be written as. */
juce::String textMember (const juce::var& body, const char* name)
{
    const auto member = body[name];
    return member.isString() ? member.toString() : juce::String();
}

/** The platform identifier of a download request's short platform value; empty when unknown. */
juce::String platformOfDownloadValue (const juce::String& value)
{
    const auto* platform = platformWithDownloadValue (value);
    return platform != nullptr ? platform->id : "";
}

juce::String editionOfProduct (const juce::String& product)
{
    for (const char* edition : editionNames)
        if (product == productId (edition))
            return edition;

    return {};
}

/** The edition that is downloaded only against the version an update check signed. */
juce::String versionedDownloadEdition()
{
    return otherEdition (openDownloadEdition);
}

/** The first and last byte of a body of size bytes that a Range header asks for, when it asks for
    one range ("bytes=N-", "bytes=N-M" or the last N, "bytes=-N"); the last is then at most the
    body's, and the first may lie past it. Several ranges are not this service's to answer: the
    whole package goes out instead, as a server may do. (httplib itself answers 416 to a header it
    cannot read, before any route.) */
std::optional<std::pair<juce::int64, juce::int64>> requestedRange (const std::string& header, juce::int64 size)
{
    const std::regex single ("bytes=([0-9]{0,18})-([0-9]{0,18})");
    std::smatch parts;

    if (! std::regex_match (header, parts, single) || (parts[1].length() == 0 && parts[2].length() == 0))
        return std::nullopt;

    if (parts[1].length() == 0)
    {
        const auto count = std::stoll (parts[2].str());
        return count == 0 ? std::nullopt
                          : std::optional (std::make_pair (std::max<juce::int64> (0, size - count), size - 1));
    }

    const juce::int64 first = std::stoll (parts[1].str());

    if (parts[2].length() > 0 && std::stoll (parts[2].str()) < first)
        return std::nullopt;

    const auto last = parts[2].length() > 0 ? std::stoll (parts[2].str()) : size - 1;
    return std::make_pair (first, std::min<juce::int64> (last, size - 1));
}

/** Sends the package whole, or the range the request asks for while its If-Range, where it
    gives one, still names this package, for caches to keep for the lifetime given. The ETag is
    the package's digest, which names its bytes exactly. */
void sendPackage (const httplib::Request& request, httplib::Response& response, const PublishedPackage& package,
                  Lifetime lifetime)
{
    auto stream = std::make_shared<juce::FileInputStream> (package.file);

    if (! stream->openedOk())
        return refuse (response, 500, "The package cannot be read.");

    const auto size = stream->getTotalLength();
    const auto tag = "\"" + package.sha256.toStdString() + "\"";
    response.set_header ("ETag", tag);
    response.set_header ("Accept-Ranges", "bytes");

    const auto range = request.has_header ("Range")
                               && (! request.has_header ("If-Range") || request.get_header_value ("If-Range") == tag)
                           ? requestedRange (request.get_header_value ("Range"), size)
                           : std::nullopt;
    const auto [first, last] = range.value_or (std::pair<juce::int64, juce::int64> (0, size - 1));

    if (range.has_value())
    {
        if (first >= size)
        {
            response.status = 416;
            response.set_header ("Content-Range", "bytes */" + std::to_string (size));
            return;
        }

        response.status = 206;
        response.set_header ("Content-Range", "bytes " + std::to_string (first) + "-" + std::to_string (last) + "/"
                                                  + std::to_string (size));
    }

    keep (response, lifetime);
    response.set_content_provider ((size_t) (last - first + 1), "application/zip",
                                   [stream, from = first] (size_t offset, size_t length, httplib::DataSink& sink)
                                   {
                                       std::vector<char> chunk (std::min (length, sendChunkBytes));
                                       stream->setPosition (from + (juce::int64) offset);
                                       const auto count = stream->read (chunk.data(), (int) chunk.size());
                                       return count > 0 && sink.write (chunk.data(), (size_t) count);
                                   });
}
} // namespace

void allowRestartOnPort (httplib::Server& server)
{
    server.set_socket_options (
        [] (socket_t socket)
        {
            const int yes = 1;
            setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*> (&yes), sizeof (yes));
#ifdef SO_REUSEPORT
            setsockopt (socket, SOL_SOCKET, SO_REUSEPORT, reinterpret_cast<const char*> (&yes), sizeof (yes));
#endif
        });
}

ReleaseService::ReleaseService (juce::MemoryBlock seedToUse, std::vector<PublishedPackage> packagesToOffer,
                                bool logRequests, std::unique_ptr<httplib::Server> serverToUse)
    : seed (std::move (seedToUse)), packages (std::move (packagesToOffer)), server (std::move (serverToUse))
{
    server->set_payload_max_length (maxRequestBodyBytes);
    // httplib 0.11 slices every answer by the Range header it parsed, whatever the answer's status,
    // and announces a length that wraps for a range past the end: the package route reads the
    // header itself, and no other answer is ever a part.
    server->set_pre_routing_handler (
        [] (const httplib::Request& request, httplib::Response&)
        {
            const_cast<httplib::Request&> (request).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server->set_post_routing_handler ([] (const httplib::Request&, httplib::Response& response)
                                      { keepNothingUnlessTold (response); });
    for (const auto& route : routes())
    {
        const auto handler =
            [this, answer = route.answer] (const httplib::Request& request, httplib::Response& response)
        { (this->*answer) (request, response); };

        if (route.method == "POST")
            server->Post (route.pattern, handler);
        else
            server->Get (route.pattern, handler);
    }

    if (logRequests)
        server->set_logger (
            [] (const httplib::Request& request, const httplib::Response& response)
            { std::cout << request.method << " " << request.target << " " << response.status << std::endl; });
}

std::vector<ReleaseService::Route> ReleaseService::routes()
{
    return { { "POST", "/api/tessary/updates", &ReleaseService::answerUpdateCheck },
             { "GET", ("/api/download/" + productId (openDownloadEdition)).toStdString(),
               &ReleaseService::answerOpenDownload },
             { "POST", "/api/tessary/installer/download", &ReleaseService::answerVersionedDownload },
             { "GET", (packageRangeRoute + juce::String ("([^/]+)")).toStdString(), &ReleaseService::answerPackage },
             { "GET", R"(/api/tessary/roots/([1-9][0-9]{0,8})\.json)", &ReleaseService::answerRoot } };
}

void ReleaseService::answer (httplib::Request& request, httplib::Response& response) const
{
    for (const auto& route : routes())
        if (route.method == request.method
            && std::regex_match (request.path, request.matches, std::regex (route.pattern)))
        {
            (this->*route.answer) (request, response);
            return keepNothingUnlessTold (response);
        }

    response.status = 404;
    keepNothingUnlessTold (response);
}

void ReleaseService::serveRootsFrom (const juce::File& folder)
{
    rootsFolder = folder;
}

int ReleaseService::bind (const juce::String& host, int port)
{
    if (port == 0)
        return server->bind_to_any_port (host.toStdString());

    return server->bind_to_port (host.toStdString(), port) ? port : -1;
}

void ReleaseService::run()
{
    server->listen_after_bind();
}

void ReleaseService::stop()
{
    server->stop();
}

const PublishedPackage* ReleaseService::find (const juce::String& edition, const juce::String& platform) const
{
    const auto offers = offersAt (packages, juce::Time::currentTimeMillis() / 1000);
    const auto* offer = offerFor (offers, edition, platform, stableChannel);
    return offer != nullptr ? offered (offer->release) : nullptr;
}

const PublishedPackage* ReleaseService::offered (const PublishedPackage& package) const
{
    for (const auto& candidate : packages)
        if (candidate.file == package.file)
            return &candidate;

    return nullptr;
}

const PublishedPackage* ReleaseService::findOffered (const std::function<bool (const PublishedPackage&)>& matches) const
{
    for (const auto& offer : offersAt (packages, juce::Time::currentTimeMillis() / 1000))
        for (const auto* package : { &offer.release, offer.rollout ? &*offer.rollout : nullptr })
            if (package != nullptr && matches (*package))
                return offered (*package);

    return nullptr;
}

void ReleaseService::answerUpdateCheck (const httplib::Request& request, httplib::Response& response) const
{
    const auto body = jsonObjectBody (request);

    if (body.isVoid())
        return refuse (response, 400, "The request body must be a JSON object.");

    const auto product = textMember (body, "product");
    const auto platform = textMember (body, "platform");
    const auto channel = textMember (body, "channel") == betaChannel ? betaChannel : stableChannel;
    const auto edition = editionOfProduct (product);

    if (edition.isEmpty())
        return refuse (response, 400, "Unknown product: " + product);

    if (platformWithId (platform) == nullptr)
        return refuse (response, 400, "Unknown platform: " + platform);

    const auto now = juce::Time::currentTimeMillis() / 1000;
    const auto offers = offersAt (packages, now);
    const auto* offer = offerFor (offers, edition, platform, channel);

    if (offer == nullptr)
        return refuse (response, 404, "No release of " + product + " for " + platform + ".");

    response.set_content (answerOf (*offer, seed, now + answerValiditySeconds).toStdString(), "application/json");
}

void ReleaseService::answerOpenDownload (const httplib::Request& request, httplib::Response& response) const
{
    const auto platform = platformOfDownloadValue (request.get_param_value ("platform"));

    if (platform.isEmpty())
        return refuse (response, 400, "The platform must be windows or mac.");

    if (const auto* package = find (openDownloadEdition, platform))
        return sendPackage (request, response, *package, Lifetime::revalidated);

    refuse (response, 404, juce::String ("No ") + openDownloadEdition + " package for " + platform + ".");
}

void ReleaseService::answerVersionedDownload (const httplib::Request& request, httplib::Response& response) const
{
    const auto body = jsonObjectBody (request);

    if (body.isVoid())
        return refuse (response, 400, "The request body must be a JSON object.");

    const auto platform = platformOfDownloadValue (textMember (body, "platform"));
    const auto version = textMember (body, "version");

    if (platform.isEmpty())
        return refuse (response, 400, "The platform must be windows or mac.");

    if (version.isEmpty())
        return refuse (response, 400, "The request names no version.");

    const auto edition = versionedDownloadEdition();
    const auto ofTheEdition = [&] (const PublishedPackage& candidate)
    { return candidate.edition == edition && candidate.platform == platform; };

    // Whatever a channel or a rollout offers of the edition may be downloaded by its version.
    if (const auto* asked = findOffered ([&] (const PublishedPackage& candidate)
                                         { return ofTheEdition (candidate) && candidate.version == version; }))
        return sendPackage (request, response, *asked, Lifetime::none);

    const auto* current = find (edition, platform);

    if (current == nullptr)
        current = findOffered (ofTheEdition);

    if (current == nullptr)
        return refuse (response, 404, "No " + edition + " package for " + platform + ".");

    refuse (response, 409,
            "Version " + version + " is no longer offered; the current one is " + current->version + ".");
}

void ReleaseService::answerPackage (const httplib::Request& request, httplib::Response& response) const
{
    const auto name = juce::String::fromUTF8 (request.matches[1].str().c_str());

    if (const auto* package =
            findOffered ([&] (const PublishedPackage& candidate) { return candidate.file.getFileName() == name; }))
        return sendPackage (request, response, *package, Lifetime::forEver);

    refuse (response, 404, "No package " + name + ".");
}

void ReleaseService::answerRoot (const httplib::Request& request, httplib::Response& response) const
{
    const auto name = juce::String (request.matches[1].str()) + ".json";
    const auto file = rootsFolder.getChildFile (name);

    if (rootsFolder == juce::File() || file.isSymbolicLink() || ! file.existsAsFile())
    {
        keep (response, Lifetime::untilANewRoot);
        return refuse (response, 404, "No root " + name + ".");
    }

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return refuse (response, 500, "The root cannot be read.");

    keep (response, Lifetime::forEver);
    response.set_content (static_cast<const char*> (bytes.getData()), bytes.getSize(), "application/json");
}
} // namespace nv::vendor
