#include "platform/FileRead.h"

namespace nv::platform
{
FileRead readWholeFile (const juce::File& file, juce::int64 byteLimit)
{
    FileRead read;
    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        read.error = in.getStatus().getErrorMessage();
        return read;
    }

    const auto size = in.getTotalLength();
    read.tooLarge = size > byteLimit;

    if (read.tooLarge)
        return read;

    if (size < 0 || in.readIntoMemoryBlock (read.bytes, (ssize_t) size) != (size_t) size)
        read.error = "Cannot read " + file.getFullPathName();
    else
        read.tooLarge = ! in.isExhausted();

    return read;
}
} // namespace nv::platform
