#pragma once

#include "base/HttpExchange.h"
#include "base/InstallRoots.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace nv
{
/** Where the release service answers, whom its certificate may chain to, and what carries the
    requests there. */
struct ServiceEndpoint
{
    /** Such as https://releases.example.com: a scheme, a host and a port, no path. */
    juce::String origin;

    /** Empty: the system's certificate authorities. Otherwise the PEM file of the only ones
        trusted; only the Linux transport can take such a file. */
    juce::String trustedAuthorities;

    /** How long a package download may go without bytes before it counts as cut and continues
        where it stopped (on Linux, under 100 bytes a second counts as none). On Windows a Cancel
        during such a stall is met at its end. */
    int downloadStallMs = 30000;

    /** Sends each request to the service; empty: the platform's exchange. A test hands in an
        in-memory service here. */
    HttpExchange exchange = {};
};

/** Everything the core needs to know of the machine it installs on and of the vendor it trusts.
    The front ends build one from the build constants and the system; a test builds its own,
    with its own folders, service, clock, process list and lock. */
struct Installation
{
    /** Receipts, journal, staging folders and trash. */
    juce::File stateFolder;

    /** The folders the plug-ins go into, by format. */
    InstallRoots pluginRoots;

    ServiceEndpoint service;

    /** The vendor's Ed25519 release public key as 64 lowercase hexadecimal characters: where
        trustedRoot is empty, the one key trusted, as a root of version 0 that never rotates. */
    juce::String releasePublicKey;

    /** The text of the first root document of the vendor's chain of keys; empty when the build
        names none. */
    juce::String trustedRoot;

    /** The executable names of the running processes (any thread). Throws "Cannot check
        running audio apps." when they cannot be listed. */
    std::function<std::vector<juce::String>()> runningProcesses;

    /** Seconds since 1970-01-01 UTC, for the expiry of signed releases. */
    std::function<juce::int64()> now;

    /** The name of the one lock under which installations and recoveries run. */
    juce::String lockName;
};
} // namespace nv
