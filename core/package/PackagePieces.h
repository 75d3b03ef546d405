#pragma once

#include "package/ArchiveLayout.h"

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

namespace nv
{
/** Some byte ranges of a package, fetched from the service, in place of the whole package: an
    archive reader over them reads the pieces held and finds nothing anywhere else. */
class PackagePieces : public PackageBytes
{
public:
    explicit PackagePieces (juce::int64 packageSize) : total (packageSize) {}

    juce::int64 size() const override { return total; }
    const juce::uint8* bytesAt (juce::int64 offset, juce::int64 length) const override;

    /** Adds the bytes from offset; a piece that adjoins another joins it. Throws "Inconsistent
        archive directory." when they would lie outside the package or overlap a piece held. */
    void add (juce::int64 offset, juce::MemoryBlock bytes);

    /** How many bytes from offset on are held one after another. */
    juce::int64 heldFrom (juce::int64 offset) const;

    /** The runs of bytes from first to last that are not held, in order. */
    std::vector<std::pair<juce::int64, juce::int64>> missingIn (juce::int64 first, juce::int64 last) const;

    /** A source of streams over the package for juce::ZipFile, each read ending at the end of
        the piece it began in, and a read where nothing is held reading nothing. The pieces must
        outlive it and not change while it is read. */
    juce::InputSource* createSource() const;

private:
    juce::int64 total;
    std::map<juce::int64, juce::MemoryBlock> pieces;
};
} // namespace nv
