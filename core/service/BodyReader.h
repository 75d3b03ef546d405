#pragma once

#include "base/Progress.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** The bytes of a body received so far, in a block that one request or several fill. */
struct ReceivedBody
{
    juce::MemoryBlock block;
    juce::int64 held = 0;
    /** What a request for the rest names in If-Range: the last answer's ETag when it is a strong
        one, otherwise its Last-Modified date; empty when it gave neither. */
    juce::String validator;
    /** How many times the bytes held were dropped for a body from its first byte. */
    int starts = 0;
};

/** Takes the pieces of an answer's body into a ReceivedBody, in whole reads of 64 KiB as a
    stream read into a fixed buffer gives them, whatever the sizes of the pieces the connection
    hands over. After each read, and at least every quarter of a second while bytes arrive,
    reports "Downloading / " + megabytes held, with one decimal, + " MB", measured against the
    length given. Throws "Service response exceeds the allowed size." as soon as the body would
    grow past the limit. */
class BodyReader
{
public:
    BodyReader (ReceivedBody& body, juce::int64 byteLimit, ProgressCallback progress);

    /** The length progress measures the bytes held against, 0 where it is not known. */
    void measureAgainst (juce::int64 length) { total = length; }

    void take (const char* data, size_t size);

    /** Reports the bytes that wait for their read to be whole, once a quarter of a second has
        passed since the last report: on a slow line a whole read takes many seconds. */
    void reportWhatWaits();

    /** Takes the bytes that wait as a read of their own: the body ended. */
    void flush();

    /** flush, where the bytes that wait fit under the limit: what an exchange that failed or was
        cancelled keeps, for a later request to continue. */
    void keepWhatFits();

private:
    void takeRead();
    void report (juce::int64 bytes);

    ReceivedBody& body;
    juce::int64 byteLimit;
    ProgressCallback progress;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 total = 0;
    juce::uint32 lastReport;
    juce::int64 reported = 0;
};
} // namespace nv
