#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace nv
{
/** The bytes of a package, all of them or only some: a view answers only for bytes it holds. */
class PackageBytes
{
public:
    virtual ~PackageBytes() = default;

    /** The whole package's size, held or not. */
    virtual juce::int64 size() const = 0;

    /** The length bytes from offset, or nullptr unless they are all held, one after another. */
    virtual const juce::uint8* bytesAt (juce::int64 offset, juce::int64 length) const = 0;
};

/** A package whose bytes are all held, in one block that outlives the view. */
class WholePackage : public PackageBytes
{
public:
    explicit WholePackage (const juce::MemoryBlock& block) : package (block) {}

    juce::int64 size() const override { return (juce::int64) package.getSize(); }

    const juce::uint8* bytesAt (juce::int64 offset, juce::int64 length) const override
    {
        return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset
                   ? static_cast<const juce::uint8*> (package.getData()) + offset
                   : nullptr;
    }

private:
    const juce::MemoryBlock& package;
};

/** Where a package's central directory starts, and where each of its records does, in their
    order, which is the order of the archive reader's entries. */
struct DirectoryLayout
{
    juce::int64 start = 0;
    std::vector<juce::int64> records;
};

/** Where the central directory starts, as the end record that closes the package (the last 22
    bytes, which must be held) says. Throws "Invalid archive entry count." when no end record
    closes the package, and "Inconsistent archive directory." when one closes it behind a comment
    or names a start past itself. */
juce::int64 directoryStartOf (const PackageBytes& package);

/** The checks of checkArchiveLayout on the end record and the central directory alone, which
    must be held: the local headers are left to checkLocalHeader. Throws as checkArchiveLayout
    does; "Inconsistent archive directory." too where a field lies among bytes not held. */
DirectoryLayout checkDirectoryLayout (const PackageBytes& package);

/** Where the local header of the directory record at that offset starts. */
juce::int64 localHeaderOf (const PackageBytes& package, juce::int64 record);

/** The check of checkArchiveLayout on the local header of the record with that index, and on
    where its data lies; the header, its name and any data descriptor must be held. Throws
    "Inconsistent archive directory." */
void checkLocalHeader (const PackageBytes& package, const DirectoryLayout& layout, size_t index);

/** Checks that a package's ZIP structure has one reading, the one JUCE's reader takes, before
    anything trusts its directory: JUCE takes the end record's count and offset as they stand,
    while other tools allow for bytes before the archive or read the local headers, and could
    then expand other files from the same signed package. The end record must close the
    package (no comment), the central directory must end exactly where the end record begins
    and hold exactly the records the end record counts, and each record's local header must
    agree with it on name, method and sizes, its data lying before the central directory.
    Throws "Invalid archive entry count." when no end record closes the package or the counts
    disagree, and "Inconsistent archive directory." for every other disagreement. */
void checkArchiveLayout (const juce::MemoryBlock& package);
} // namespace nv
