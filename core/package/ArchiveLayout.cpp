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

/** Little-endian fields of the package, each read only where it lies wholly among the bytes
    held; any other is a disagreement. */
class Fields
{
public:
    explicit Fields (const PackageBytes& bytesToRead) : size ((size_t) bytesToRead.size()), bytes (bytesToRead) {}

    bool holds (size_t offset, size_t length) const
    {
        return bytes.bytesAt ((juce::int64) offset, (juce::int64) length) != nullptr;
    }

    juce::uint32 u16 (size_t offset) const
    {
        const auto* at = bytes.bytesAt ((juce::int64) offset, 2);
        requireThat (at != nullptr, inconsistent);
        return (juce::uint32) at[0] | (juce::uint32) at[1] << 8;
    }

    juce::uint32 u32 (size_t offset) const { return u16 (offset) | u16 (offset + 2) << 16; }

    bool sameBytes (size_t first, size_t second, size_t length) const
    {
        const auto* a = bytes.bytesAt ((juce::int64) first, (juce::int64) length);
        const auto* b = bytes.bytesAt ((juce::int64) second, (juce::int64) length);
        return a != nullptr && b != nullptr && std::memcmp (a, b, length) == 0;
    }

    const size_t size;

private:
    const PackageBytes& bytes;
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

juce::int64 directoryStartOf (const PackageBytes& package)
{
    const Fields fields (package);
    const auto end = findEndRecord (fields);
    requireThat (end.has_value(), "Invalid archive entry count.");
    requireThat (*end + endRecordBytes == fields.size, inconsistent);

    const auto start = (size_t) fields.u32 (*end + 16);
    requireThat (start <= *end, inconsistent);
    return (juce::int64) start;
}

DirectoryLayout checkDirectoryLayout (const PackageBytes& package)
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

    DirectoryLayout layout { (juce::int64) directoryStart, {} };

    for (auto record = directoryStart; record < *end;)
    {
        requireThat (record + directoryRecordBytes <= *end && fields.u32 (record) == directoryRecordSignature,
                     inconsistent);
        layout.records.push_back ((juce::int64) record);
        record += directoryRecordBytes + fields.u16 (record + 28) + fields.u16 (record + 30) + fields.u16 (record + 32);
        requireThat (record <= *end, inconsistent);
    }

    requireThat (layout.records.size() == count, "Invalid archive entry count.");
    return layout;
}

juce::int64 localHeaderOf (const PackageBytes& package, juce::int64 record)
{
    return (juce::int64) Fields (package).u32 ((size_t) record + 42);
}

void checkLocalHeader (const PackageBytes& package, const DirectoryLayout& layout, size_t index)
{
    checkLocalHeader (Fields (package), (size_t) layout.records.at (index), (size_t) layout.start);
}

void checkArchiveLayout (const juce::MemoryBlock& package)
{
    const WholePackage whole (package);
    const auto layout = checkDirectoryLayout (whole);

    for (size_t index = 0; index < layout.records.size(); ++index)
        checkLocalHeader (whole, layout, index);
}
} // namespace nv
