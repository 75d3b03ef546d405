/*
 * Keeps byte ranges of a package in a map from start offset to bytes, and lets an archive reader
 * work on them as if on the whole file. Adding a range checks it and merges it with its
 * neighbours, so pieces never overlap or touch. The lookups rely on that: one step back from
 * upper_bound finds the sole piece that can hold an offset. Streams refer to the pieces and copy
 * nothing until a read.
 */
#include "package/PackagePieces.h"

#include "base/Failure.h"

namespace nv
{
namespace
{
class PiecesStream : public juce::InputStream
{
public:
    explicit PiecesStream (const PackagePieces& piecesToRead) : pieces (piecesToRead) {}

    juce::int64 getTotalLength() override { return pieces.size(); }
    bool isExhausted() override { return position >= pieces.size(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, pieces.size(), newPosition);
        return true;
    }

    int read (void* destination, int bytes) override
    {
        // heldFrom bounds count, so bytesAt below cannot return null. In a gap the result is 0 and
        // the position stays, while isExhausted still says false.
        const auto count = juce::jmin ((juce::int64) bytes, pieces.heldFrom (position));

        if (count <= 0)
            return 0;

        std::memcpy (destination, pieces.bytesAt (position, count), (size_t) count);
        position += count;
        return (int) count;
    }

private:
    const PackagePieces& pieces;
    juce::int64 position = 0;
};

class PiecesSource : public juce::InputSource
{
public:
    explicit PiecesSource (const PackagePieces& piecesToRead) : pieces (piecesToRead) {}

    juce::InputStream* createInputStream() override { return new PiecesStream (pieces); }
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return (juce::int64) (juce::pointer_sized_int) &pieces; }

private:
    const PackagePieces& pieces;
};
} // namespace

const juce::uint8* PackagePieces::bytesAt (juce::int64 offset, juce::int64 length) const
{
    // Subtracting from total avoids the overflow that offset + length could give.
    if (offset < 0 || length < 0 || offset > total || length > total - offset)
        return nullptr;

    auto after = pieces.upper_bound (offset);

    if (after == pieces.begin())
        return nullptr;

    const auto& [start, bytes] = *std::prev (after);
    return offset + length <= start + (juce::int64) bytes.getSize()
               ? static_cast<const juce::uint8*> (bytes.getData()) + (offset - start)
               : nullptr;
}

void PackagePieces::add (juce::int64 offset, juce::MemoryBlock bytes)
{
    const auto end = offset + (juce::int64) bytes.getSize();
    requireThat (offset >= 0 && end <= total, "Inconsistent archive directory.");

    auto next = pieces.lower_bound (offset);
    requireThat (next == pieces.end() || next->first >= end, "Inconsistent archive directory.");

    // With 0 to 99 and 150 to 199 held, adding 100 to 149 first takes in the later piece, then
    // goes onto the earlier one, leaving a single piece from 0 to 199. Pointers got from bytesAt
    // before this may dangle afterwards.
    if (next != pieces.end() && next->first == end)
    {
        bytes.append (next->second.getData(), next->second.getSize());
        next = pieces.erase (next);
    }

    if (next != pieces.begin())
    {
        auto& [start, before] = *std::prev (next);
        const auto beforeEnd = start + (juce::int64) before.getSize();
        requireThat (beforeEnd <= offset, "Inconsistent archive directory.");

        if (beforeEnd == offset)
        {
            before.append (bytes.getData(), bytes.getSize());
            return;
        }
    }

    pieces.emplace (offset, std::move (bytes));
}

juce::int64 PackagePieces::heldFrom (juce::int64 offset) const
{
    auto after = pieces.upper_bound (offset);

    if (offset < 0 || after == pieces.begin())
        return 0;

    const auto& [start, bytes] = *std::prev (after);
    return juce::jmax ((juce::int64) 0, start + (juce::int64) bytes.getSize() - offset);
}

std::vector<std::pair<juce::int64, juce::int64>> PackagePieces::missingIn (juce::int64 first, juce::int64 last) const
{
    std::vector<std::pair<juce::int64, juce::int64>> missing;
    auto at = first + heldFrom (first);

    // With 10 to 19 and 30 to 39 held, asking for 0 to 34 gives 0 to 9 and 20 to 29; both bounds
    // are inclusive.
    for (auto piece = pieces.upper_bound (at); at <= last; ++piece)
    {
        const auto next = piece == pieces.end() ? last + 1 : std::min (piece->first, last + 1);

        if (next > at)
            missing.emplace_back (at, next - 1);

        // Past the last piece the tail is already recorded, and the end iterator must not be read
        // or advanced.
        if (piece == pieces.end())
            break;

        at = std::max (at, piece->first + (juce::int64) piece->second.getSize());
    }

    return missing;
}

juce::InputSource* PackagePieces::createSource() const
{
    return new PiecesSource (*this);
}
} // namespace nv
