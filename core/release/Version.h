#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace nv
{
/** A version text read by the grammar major.minor.patch[-beta.N], each number of one to six
    digits. A stable version carries the largest beta number, so it orders after its betas. */
struct ParsedVersion
{
    static constexpr uint32_t stableBeta = 2147483647u;

    uint32_t major = 0, minor = 0, patch = 0, beta = stableBeta;
    bool valid = false;
};

/** Reads the UTF-8 bytes of a version text. Never throws; valid is false outside the grammar. */
ParsedVersion parseVersion (const std::string& text);

/** -1, 0 or 1 as a orders before, equal to or after b. Throws "Invalid version." when either
    text does not parse. */
int compareVersions (const juce::String& a, const juce::String& b);
} // namespace nv
