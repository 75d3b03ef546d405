#pragma once

#include "transaction/Journal.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nv
{
/** The state file that says which release each installed bundle came from. */
constexpr const char* bundleOriginsFileName = "installed-bundles.json";

/** Where a bundle in a format's plug-in folder came from: the edition and version of the release
    whose package held it. The two editions share Rovenna, so its origin may be the other
    edition's release, or a release whose receipt has since gone. */
struct BundleOrigin
{
    juce::String format, bundle, edition, version;
};

/** The origins recorded in the state folder, in the order kept. None when the record is not
    there, is a link, or is not one that recordBundleOrigins wrote: the record tells where bundles came from
    and decides nothing a signature must vouch for, so a damaged one only loses that. Entries of
    an unknown format, bundle, edition or version are left out. */
std::vector<BundleOrigin> readBundleOrigins (const juce::File& stateFolder);

/** The recorded origin of the bundle of that name in the format's folder, when there is one. */
std::optional<BundleOrigin> originOf (const std::vector<BundleOrigin>& origins, const juce::String& format,
                                      const juce::String& bundle);

/** Refuses what would keep recordBundleOrigins from writing the record, as every commit checks
    before its first change: a link at the record's name ("A destination contains a symbolic
    link: " + its path), or a folder there ("Cannot write installer state. A folder stands where
    the installer records where bundles came from: " + its path + ". Remove it, then try
    again."), which the installer never makes. */
void requireRecordableBundleOrigins (const juce::File& stateFolder);

/** Records what a committed transaction changed: each bundle it put in place came from the
    journal's edition at its version, and each it took away (or put in place from a journal that
    names no version) has no origin any more, and a journal that takes an edition away (one that
    names no version) takes the origins of that edition's own bundles with it, whether or not
    they were there. The rest of the record stays as it was; a record left with no bundle is
    removed. Running it
    again for the same journal changes nothing, so a recovery interrupted after it may run it
    once more. Throws what requireRecordableBundleOrigins throws, or "Cannot write installer
    state." when the record cannot be written. */
void recordBundleOrigins (const juce::File& stateFolder, const Journal& journal);
} // namespace nv
