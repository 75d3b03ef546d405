#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** The name of the file in the state folder that keeps this installer's rollout ticket. */
constexpr const char* rolloutTicketFileName = "rollout-ticket";

/** This installer's ticket for phased rollouts: a random 64-bit number, whose fraction of 2^64
    is how far into a rollout's period its turn comes. It is kept in the state folder's
    rolloutTicketFileName as 16 lowercase hexadecimal digits and a line feed, and made from the
    system's cryptographic randomness on first need (where no file is there, or what is there
    cannot be read as one), then written as every state file is, with the state folder made
    first. Nothing where it can be neither read nor written: no state folder named, a link in
    its path, a folder at its name, a write that fails. It never leaves the machine:
    the service learns nothing of when an installer takes a release. */
std::optional<juce::uint64> rolloutTicket (const juce::File& stateFolder);
} // namespace nv
