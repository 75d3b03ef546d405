#pragma once

namespace nv
{
/** How a request to the release service is sent: a GET, or a POST of the URL's POST data. */
enum class HttpMethod
{
    get,
    post
};
} // namespace nv
