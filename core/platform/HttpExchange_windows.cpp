#include "platform/HttpExchange.h"

#include "base/ProductVersion.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace nv::platform
{
namespace
{
constexpr DWORD readBufferBytes = 65536;

struct InternetHandle
{
    HINTERNET handle;

    ~InternetHandle() { close(); }

    void close()
    {
        if (handle != nullptr)
            InternetCloseHandle (std::exchange (handle, nullptr));
    }
};

constexpr DWORD sendPollMs = 100;

/** Sends the request on a thread of its own while this one polls and watches the deadline.
    WinINet's send waits through the status line and every header line, and a server that sends
    them a byte at a time within the receive time-out would otherwise hold the exchange past both
    its deadline and Cancel. Then the request handle is closed and the exchange ends at once:
    Windows ends a send in progress on its closed handle, while Wine's goes on until the server
    stops, so the sending thread owns everything it reads and is left to end on its own. True
    when the request went out and its headers arrived; false when the send failed or the deadline
    passed. What poll throws is thrown on. */
bool sendWatched (InternetHandle& request, const juce::String& headers, const juce::MemoryBlock& body,
                  const std::function<DWORD()>& timeLeft, const std::function<void()>& poll)
{
    auto sending = std::make_shared<std::promise<BOOL>>();
    auto sent = sending->get_future();
    std::thread (
        [sending, handle = request.handle, headerText = std::wstring (headers.toWideCharPointer()),
         bodyBytes = std::string (static_cast<const char*> (body.getData()), body.getSize())]() mutable
        {
            sending->set_value (HttpSendRequestW (handle, headerText.c_str(), (DWORD) headerText.size(),
                                                  bodyBytes.empty() ? nullptr : bodyBytes.data(),
                                                  (DWORD) bodyBytes.size()));
        })
        .detach();

    const auto pending = [&sent] (DWORD milliseconds)
    { return sent.wait_for (std::chrono::milliseconds (milliseconds)) == std::future_status::timeout; };

    while (pending (std::min (sendPollMs, timeLeft())))
    {
        if (timeLeft() == 0)
        {
            request.close();
            return false;
        }

        try
        {
            if (poll)
                poll();
        }
        catch (...)
        {
            request.close();
            throw;
        }
    }

    return sent.get() == TRUE;
}

void setTimeout (HINTERNET handle, DWORD option, DWORD milliseconds)
{
    InternetSetOptionW (handle, option, &milliseconds, sizeof (milliseconds));
}

/** A header's value as text, or empty text when the answer has none. */
juce::String headerValue (HINTERNET request, DWORD header)
{
    wchar_t value[256] = {};
    DWORD size = sizeof (value);
    return HttpQueryInfoW (request, header, value, &size, nullptr) ? juce::String (value) : juce::String();
}
/** The status and the headers the installer reads; false when the status cannot be read. */
bool readHead (HINTERNET request, HttpHead& head)
{
    DWORD status = 0, size = sizeof (status);

    if (! HttpQueryInfoW (request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return false;

    const auto announced = headerValue (request, HTTP_QUERY_CONTENT_LENGTH);
    head.status = (int) status;
    head.announcedLength = announced.isNotEmpty() ? announced.getLargeIntValue() : -1;
    head.entityTag = headerValue (request, HTTP_QUERY_ETAG);
    head.lastModified = headerValue (request, HTTP_QUERY_LAST_MODIFIED);
    head.contentRange = headerValue (request, HTTP_QUERY_CONTENT_RANGE);
    return true;
}

/** Hands the body over as it arrives, each read taking what has come, under a receive time-out
    never longer than the time left. */
HttpEnd readBody (HINTERNET request, const HttpHead& head, DWORD wait, const std::function<DWORD()>& timeLeft,
                  const HttpAnswer& answer)
{
    const auto failedEnd = [&] (HttpEnd otherwise) { return timeLeft() == 0 ? HttpEnd::deadlinePassed : otherwise; };
    juce::HeapBlock<char> buffer (readBufferBytes);
    juce::int64 received = 0;

    for (;;)
    {
        if (answer.poll)
            answer.poll();

        const auto left = timeLeft();

        if (left == 0)
            return HttpEnd::deadlinePassed;

        setTimeout (request, INTERNET_OPTION_RECEIVE_TIMEOUT, std::min (wait, left));
        DWORD available = 0, got = 0;

        if (! InternetQueryDataAvailable (request, &available, 0, 0))
            return failedEnd (HttpEnd::interrupted);

        if (available == 0)
            break;

        if (! InternetReadFile (request, buffer, std::min (available, readBufferBytes), &got))
            return failedEnd (HttpEnd::interrupted);

        if (got == 0)
            break;

        received += got;
        answer.body (buffer, got);
    }

    return head.announcedLength >= 0 && received < head.announcedLength ? HttpEnd::interrupted : HttpEnd::complete;
}
} // namespace

// WinINet directly rather than JUCE's stream over it: that stream takes a failed read for the
// end of the body, so a download cut short would read as a complete one, and a read there
// waits for a whole buffer, so a body that trickles in could hold it far past any deadline.
HttpEnd exchangeHttp (const HttpRequest& toSend, const HttpAnswer& answer)
{
    const bool post = toSend.method == HttpMethod::post;

    if (toSend.trustedAuthorities.isNotEmpty())
        return HttpEnd::noAnswer;

    const auto deadline = GetTickCount64() + (ULONGLONG) toSend.deadlineMs;
    const std::function<DWORD()> timeLeft = [deadline]
    {
        const auto now = GetTickCount64();
        return now >= deadline ? (DWORD) 0 : (DWORD) std::min<ULONGLONG> (deadline - now, MAXDWORD);
    };

    const auto address = toSend.url.toString (! post);
    std::wstring host (INTERNET_MAX_HOST_NAME_LENGTH, L'\0'), path ((size_t) address.length() + 1, L'\0'),
        query ((size_t) address.length() + 1, L'\0');
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof (parts);
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = (DWORD) host.size();
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = (DWORD) path.size();
    parts.lpszExtraInfo = query.data();
    parts.dwExtraInfoLength = (DWORD) query.size();

    if (! InternetCrackUrlW (address.toWideCharPointer(), 0, 0, &parts))
        return HttpEnd::noAnswer;

    const auto agent = juce::String ("Norvane-Installer/") + productVersion;
    const InternetHandle session { InternetOpenW (agent.toWideCharPointer(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                                  nullptr, 0) };

    if (session.handle == nullptr)
        return HttpEnd::noAnswer;

    const auto wait = (DWORD) std::min (toSend.timeoutMs, toSend.deadlineMs);
    const auto setTimeouts = [wait] (HINTERNET handle)
    {
        for (const auto option :
             { INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT })
            setTimeout (handle, option, wait);
    };
    setTimeouts (session.handle);

    const InternetHandle connection { InternetConnectW (session.handle, host.c_str(), parts.nPort, nullptr, nullptr,
                                                        INTERNET_SERVICE_HTTP, 0, 0) };

    if (connection.handle == nullptr)
        return HttpEnd::noAnswer;

    setTimeouts (connection.handle);

    const auto target = std::wstring (path.c_str()) + query.c_str();
    const wchar_t* accepted[] = { L"*/*", nullptr };
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES
                        | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI
                        | (parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0);
    InternetHandle request { HttpOpenRequestW (connection.handle, post ? L"POST" : L"GET", target.c_str(), nullptr,
                                               nullptr, accepted, flags, 0) };

    if (request.handle == nullptr)
        return HttpEnd::noAnswer;

    setTimeouts (request.handle);

    if (answer.poll)
        answer.poll();

    if (! sendWatched (request, toSend.headers, post ? toSend.url.getPostDataAsMemoryBlock() : juce::MemoryBlock(),
                       timeLeft, answer.poll))
        return timeLeft() == 0 ? HttpEnd::deadlinePassed : HttpEnd::noAnswer;

    HttpHead head;

    if (! readHead (request.handle, head))
        return HttpEnd::noAnswer;

    answer.status (head);
    return readBody (request.handle, head, wait, timeLeft, answer);
}
} // namespace nv::platform
