#include "platform/HttpExchange.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace nv::platform
{
namespace
{
constexpr long readBufferBytes = 65536;
/** A transfer slower than this for the whole timeout has stalled (the rule JUCE's stream uses). */
constexpr long stalledBytesPerSecond = 100;

struct Transfer
{
    Transfer (CURL* c, const HttpAnswer& a, std::chrono::steady_clock::time_point d)
        : curl (c), answer (a), deadline (d)
    {}

    CURL* curl;
    const HttpAnswer& answer;
    std::chrono::steady_clock::time_point deadline;
    HttpHead head;
    bool statusGiven = false, deadlinePassed = false;
    std::exception_ptr failure;

    void giveStatus()
    {
        if (std::exchange (statusGiven, true))
            return;

        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        head.status = (int) status;
        head.announcedLength = (juce::int64) length;
        answer.status (head);
    }
};

/** libcurl's header callback, called with each line of the head, the status line first. */
size_t receiveHeader (char* data, size_t, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*> (context);
    auto& head = transfer.head;

    try
    {
        const auto line = juce::String::fromUTF8 (data, (int) count).trimEnd();

        // An interim answer's head comes before the final one's.
        if (line.startsWith ("HTTP/"))
            head = {};

        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();

        if (name.equalsIgnoreCase ("ETag"))
            head.entityTag = value;
        else if (name.equalsIgnoreCase ("Last-Modified"))
            head.lastModified = value;
        else if (name.equalsIgnoreCase ("Content-Range"))
            head.contentRange = value;

        return count;
    }
    catch (...)
    {
        transfer.failure = std::current_exception();
        return 0;
    }
}

/** libcurl's write callback: an exception must not cross libcurl, so it is kept for the caller,
    and the short count ends the transfer. */
size_t receive (char* data, size_t, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*> (context);

    try
    {
        transfer.giveStatus();
        transfer.answer.body (data, count);
        return count;
    }
    catch (...)
    {
        transfer.failure = std::current_exception();
        return 0;
    }
}

/** libcurl's progress callback, which it calls as data arrives and about once a second while
    none does: past the deadline, or when the caller's poll throws, the transfer ends. libcurl's
    own time-out cannot be told apart from its stall rule afterwards, which fails with the same
    code. */
int checkProgress (void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*> (context);
    transfer.deadlinePassed = std::chrono::steady_clock::now() >= transfer.deadline;

    try
    {
        if (transfer.answer.poll)
            transfer.answer.poll();
    }
    catch (...)
    {
        transfer.failure = std::current_exception();
        return 1;
    }

    return transfer.deadlinePassed ? 1 : 0;
}

struct CurlDeleter
{
    void operator() (CURL* curl) const { curl_easy_cleanup (curl); }
    void operator() (curl_slist* list) const { curl_slist_free_all (list); }
};
} // namespace

HttpEnd exchangeHttp (const HttpRequest& request, const HttpAnswer& answer)
{
    const auto& url = request.url;
    const bool post = request.method == HttpMethod::post;
    const std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init());

    if (curl == nullptr)
        return HttpEnd::noAnswer;

    // An empty Expect line keeps libcurl from waiting for a "100 Continue" before a POST body.
    std::unique_ptr<curl_slist, CurlDeleter> headerList (curl_slist_append (nullptr, "Expect:"));

    for (const auto& line : juce::StringArray::fromLines (request.headers))
        if (line.isNotEmpty())
            headerList.reset (curl_slist_append (headerList.release(), line.toRawUTF8()));

    const auto address = url.toString (! post);
    const auto postData = url.getPostDataAsMemoryBlock();
    Transfer transfer { curl.get(), answer,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds (request.deadlineMs) };

    auto* c = curl.get();
    curl_easy_setopt (c, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, 0L);

    if (request.trustedAuthorities.isNotEmpty())
    {
        curl_easy_setopt (c, CURLOPT_CAINFO, request.trustedAuthorities.toRawUTF8());
        curl_easy_setopt (c, CURLOPT_CAPATH, nullptr);
    }

    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, (long) request.timeoutMs);
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_LIMIT, stalledBytesPerSecond);
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_TIME, juce::jmax (1L, (long) request.timeoutMs / 1000));
    curl_easy_setopt (c, CURLOPT_BUFFERSIZE, readBufferBytes);
    curl_easy_setopt (c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt (c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, checkProgress);
    curl_easy_setopt (c, CURLOPT_XFERINFODATA, &transfer);

    if (post)
    {
        curl_easy_setopt (c, CURLOPT_POST, 1L);
        curl_easy_setopt (c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postData.getSize());
        curl_easy_setopt (c, CURLOPT_POSTFIELDS, postData.getData());
    }

    const auto result = curl_easy_perform (c);

    if (transfer.failure != nullptr)
        std::rethrow_exception (transfer.failure);

    long status = 0;
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &status);

    if (status == 0)
        return transfer.deadlinePassed ? HttpEnd::deadlinePassed : HttpEnd::noAnswer;

    transfer.giveStatus();

    if (transfer.deadlinePassed)
        return HttpEnd::deadlinePassed;

    return result == CURLE_OK ? HttpEnd::complete : HttpEnd::interrupted;
}
} // namespace nv::platform
