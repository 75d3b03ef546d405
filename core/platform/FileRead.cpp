/*
 * Reads a file into memory in one buffer sized from the length at opening, and uses the count of
 * bytes received to tell a complete read from a file that grew or shrank.
 */
#include "platform/FileRead.h"

#include "platform/FileSystem.h"

namespace nv::platform
{
FileRead readWholeFile (const juce::File& file, juce::int64 byteLimit)
{
    FileRead read;
    FileReader in (file);

    if (in.failure().isNotEmpty())
    {
        read.error = in.failure();
        return read;
    }

    read.tooLarge = in.size() > byteLimit;

    if (read.tooLarge)
        return read;

    // One byte past the size shows a file that grew while it was read.
    read.bytes.setSize ((size_t) in.size() + 1);
    juce::int64 got = 0;

    // A read may return less than asked, so this repeats until the end, an error or a full buffer;
    // step starts at 1 only to enter the loop.
    for (juce::int64 step = 1; step > 0 && got < in.size() + 1; got += step)
    {
        step = in.read (static_cast<char*> (read.bytes.getData()) + got, (size_t) (in.size() + 1 - got));

        if (step < 0)
        {
            read.error = in.failure();
            return read;
        }
    }

    read.tooLarge = got > in.size();

    if (got < in.size())
        read.error = "Cannot read " + file.getFullPathName();

    read.bytes.setSize ((size_t) std::min (got, in.size()));
    return read;
}
} // namespace nv::platform
