#include "release/RolloutTicket.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "files/DestinationSafety.h"

#include <sodium.h>

namespace nv
{
namespace
{
constexpr int ticketDigits = 16;

std::optional<juce::uint64> ticketIn (const juce::String& text)
{
    const auto digits = text.substring (0, ticketDigits);

    if (text.length() != ticketDigits + 1 || text.getLastCharacter() != '\n' || ! isLowerHex (digits, ticketDigits))
        return std::nullopt;

    return (juce::uint64) digits.getHexValue64();
}
} // namespace

std::optional<juce::uint64> rolloutTicket (const juce::File& stateFolder)
{
    if (stateFolder == juce::File())
        return std::nullopt;

    const auto file = stateFolder.getChildFile (rolloutTicketFileName);

    try
    {
        // A link would let whoever placed it choose the turn, or have the installer write
        // through it.
        rejectLinkedDestination (file);

        if (const auto text = readStateFile (file, ticketDigits + 1))
            if (const auto ticket = ticketIn (*text))
                return ticket;

        // sodium_init fails only where the system offers no randomness: no ticket can be made.
        if (sodium_init() < 0)
            return std::nullopt;

        juce::uint64 ticket = 0;
        randombytes_buf (&ticket, sizeof (ticket));
        createUnlinkedFolder (stateFolder, "Cannot create installer folder.");
        writeStateFile (file, juce::String::toHexString ((juce::int64) ticket).paddedLeft ('0', ticketDigits) + "\n");
        return ticket;
    }
    catch (const Failure&)
    {
        return std::nullopt;
    }
}
} // namespace nv
