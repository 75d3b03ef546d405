#pragma once

#include "base/HttpMethod.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** How long a transfer of so many bytes may take in all: long enough for a slow but working
    line, the bytes at 64 KiB a second, and a minute more (22 minutes for the largest package). */
constexpr int transferDeadlineMs (juce::int64 bytes)
{
    return (int) (bytes / 65536 * 1000 + 60000);
}

/** One request to the release service: where and how it goes, the most bytes its body may
    have, and its bounds: timeoutMs for the connection and any stall, deadlineMs for the whole
    exchange. */
struct ServiceRequest
{
    juce::URL url;
    HttpMethod method = HttpMethod::get;
    juce::int64 byteLimit = 0;
    int timeoutMs = 0;
    int deadlineMs = 0;
};

/** Bytes first to last of a body of total bytes. */
struct BodyPart
{
    juce::int64 first = 0, last = 0, total = 0;

    juce::int64 size() const { return last - first + 1; }

    /** The Content-Range value of an answer that holds exactly this part: "bytes " + first + "-"
        + last + "/" + total. */
    juce::String contentRange() const;
};

/** The header lines of a request to the release service, each ending in CR LF: its content type
    and "User-Agent: Norvane-Installer/" + the product's version; for a part, "Range: bytes=" +
    first + "-" + last; for the rest of a body held from byte from > 0, "Range: bytes=" + from +
    "-"; either with "If-Range: " + validator where the validator is not empty. */
juce::String serviceRequestHeaders (const std::optional<BodyPart>& part, juce::int64 from,
                                    const juce::String& validator);
} // namespace nv
