#include "package/ArchiveLayout.h"

#include "base/Failure.h"

#include <cstring>
#include <optional>

namespace nv
{
namespace
{
constexpr juce::uint32 endRecordSignature = 0x06054b50;
constexpr juce::uint32 directoryRecordSignature = 0x02014b50;
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr juce::uint32 dataDescriptorSignature = 0x08074b50;
constexpr size_t endRecordBytes = 22;
constexpr size_t directoryRecordBytes = 46;
constexpr size_t localHeaderBytes = 30;
constexpr size_t maxCommentBytes = 65535;
/** General purpose flag: sizes and CRC follow the data instead of filling the local header. */
constexpr int sizesFollowData = 1 << 3;

const char* const inconsistent = "Inconsistent archive directory.";

/** Little-endian fields of the package, each read only where it lies wholly inside. */
class Fields
{
public:
    explicit Fields (const juce::MemoryBlock& block)
        : size (block.getSize()), bytes (static_cast<const juce::uint8*> (block.getData()))
    {}

    bool holds (size_t offset, size_t length) const { return offset <= size && length <= size - offset; }

    juce::uint32 u16 (size_t offset) const
    {
        requireThat (holds (offset, 2), inconsistent);
        return (juce::uint32) bytes[offset] | (juce::uint32) bytes[offset + 1] << 8;
    }

    juce::uint32 u32 (size_t offset) const
    {
        requireThat (holds (offset, 4), inconsistent);
        return u16 (offset) | u16 (offset + 2) << 16;
    }

    bool sameBytes (size_t first, size_t second, size_t length) const
    {
        return holds (first, length) && holds (second, length)
               && std::memcmp (bytes + first, bytes + second, length) == 0;
    }

    const size_t size;

private:
    const juce::uint8* bytes;
};

/** The end record whose comment runs exactly to the package's end, searched for from the end
    as far back as the longest comment allows; nothing when there is none. */
std::optional<size_t> findEndRecord (const Fields& fields)
{
    if (fields.size < endRecordBytes)
        return {};

    const auto lowest = fields.size - endRecordBytes - std::min (fields.size - endRecordBytes, maxCommentBytes);

    for (auto at = fields.size - endRecordBytes + 1; at-- > lowest;)
        if (fields.u32 (at) == endRecordSignature && at + endRecordBytes + fields.u16 (at + 20) == fields.size)
            return at;

    return {};
}

/** The local header of one directory record, and its data, agree with the record. */
void checkLocalHeader (const Fields& fields, size_t record, size_t directoryStart)
{
    const auto local = (size_t) fields.u32 (record + 42);
    const auto method = fields.u16 (record + 10);
    const auto crc = fields.u32 (record + 16);
    const auto compressedSize = fields.u32 (record + 20);
    const auto uncompressedSize = fields.u32 (record + 24);
    const auto nameLength = fields.u16 (record + 28);

    requireThat (local + localHeaderBytes <= directoryStart && fields.u32 (local) == localHeaderSignature
                     && fields.u16 (local + 8) == method && fields.u16 (local + 26) == nameLength
                     && fields.sameBytes (local + localHeaderBytes, record + directoryRecordBytes, nameLength),
                 inconsistent);

    const auto localCompressed = fields.u32 (local + 18);
    const auto localUncompressed = fields.u32 (local + 22);
    const auto dataStart = local + localHeaderBytes + nameLength + fields.u16 (local + 28);
    const auto dataEnd = dataStart + compressedSize;
    requireThat (dataEnd <= directoryStart, inconsistent);

    if ((fields.u16 (local + 6) & sizesFollowData) == 0)
    {
        requireThat (localCompressed == compressedSize && localUncompressed == uncompressedSize, inconsistent);
        return;
    }

    // The sizes follow the data, after a signature that some tools leave out.
    requireThat ((localCompressed == 0 || localCompressed == compressedSize)
                     && (localUncompressed == 0 || localUncompressed == uncompressedSize),
                 inconsistent);
    const auto descriptor =
        dataEnd + (fields.holds (dataEnd, 4) && fields.u32 (dataEnd) == dataDescriptorSignature ? 4 : 0);
    requireThat (descriptor + 12 <= directoryStart && fields.u32 (descriptor) == crc
                     && fields.u32 (descriptor + 4) == compressedSize
                     && fields.u32 (descriptor + 8) == uncompressedSize,
                 inconsistent);
}
} // namespace

void checkArchiveLayout (const juce::MemoryBlock& package)
{
    const Fields fields (package);
    const auto end = findEndRecord (fields);
    requireThat (end.has_value(), "Invalid archive entry count.");

    // Behind a comment, JUCE's reader may settle on an end record written inside it.
    requireThat (*end + endRecordBytes == fields.size, inconsistent);

    const auto count = fields.u16 (*end + 10);
    requireThat (fields.u16 (*end + 4) == 0 && fields.u16 (*end + 6) == 0 && fields.u16 (*end + 8) == count,
                 inconsistent);

    const auto directoryStart = (size_t) fields.u32 (*end + 16);
    requireThat (directoryStart <= *end && fields.u32 (*end + 12) == *end - directoryStart, inconsistent);

    juce::uint32 found = 0;

    for (auto record = directoryStart; record < *end; ++found)
    {
        requireThat (record + directoryRecordBytes <= *end && fields.u32 (record) == directoryRecordSignature,
                     inconsistent);
        checkLocalHeader (fields, record, directoryStart);
        record += directoryRecordBytes + fields.u16 (record + 28) + fields.u16 (record + 30) + fields.u16 (record + 32);
        requireThat (record <= *end, inconsistent);
    }

    requireThat (found == count, "Invalid archive entry count.");
}
} // namespace nv
