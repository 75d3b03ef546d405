#pragma once

#include "release/Release.h"

#include <optional>

namespace nv
{
/** Where the vendor's service answers byte ranges of its packages by GET: this path, then the
    package's file name. */
constexpr const char* packageRangeRoute = "/api/tessary/packages/";

/** The package's size in bytes as a release's signed payload (signedPayloadOf) gives it, or 0
    where it gives none, as in envelopes signed before sizes were. */
juce::int64 packageSizeIn (const juce::var& payload);

/** What a signed payload tells of its package so that an installer can fetch only some of its
    files: the path on the service that answers byte ranges of it by GET, its size, and the
    SHA-256 of its central directory with the end record (the package's last bytes) and of its
    checksum list. */
struct PackageIndex
{
    juce::String path;
    juce::int64 size = 0;
    juce::String directorySha256, checksumsSha256;
};

/** The index a release's signed payload gives, or nothing unless it gives all of it: a size,
    both digests as 64 lowercase hexadecimal characters, and a path of the service's own origin
    ("/" and then letters, digits and "-._~/" only, no empty, "." or ".." segment), which the
    installer appends to the origin as it stands. Envelopes without one mean the whole package. */
std::optional<PackageIndex> packageIndexIn (const juce::var& payload);
} // namespace nv
