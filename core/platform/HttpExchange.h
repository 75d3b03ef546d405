#pragma once

#include "base/HttpExchange.h"

namespace nv::platform
{
/** The system's HttpExchange. Windows trusts the system's store of certificate authorities
    alone, so there a request that names a file of them ends with noAnswer.
    Linux asks libcurl directly: JUCE's curl stream moves the rest of its buffer at every read,
    which makes a large body arrive many times more slowly than curl delivers it. */
HttpEnd exchangeHttp (const HttpRequest& request, const HttpAnswer& answer);
} // namespace nv::platform
