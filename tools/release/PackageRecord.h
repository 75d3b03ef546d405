#pragma once

#include "PackageFolder.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace nv::vendor
{
/** The file of a site folder, beside its trees and so never served, that holds every package
    name ever published into the site with the SHA-256 of its bytes: a line each, the digest,
    two blanks and the name, as sha256sum writes them, in the order the names were first
    published. */
constexpr const char* packageRecordFile = "published-packages.sha256";

/** How the names of the record's drafts begin: a new record is written whole under such a name
    beside the old one, then renamed over it. A draft that a stopped publish left is stale. */
constexpr const char* packageRecordDraftPrefix = ".published-packages-";

/** The packages a site published, by name. */
struct PackageRecord
{
    /** Each name with its SHA-256, in the order first published. */
    std::vector<std::pair<juce::String, juce::String>> packages;
    /** Whether the site's file lacks some of them, or the site has no file yet. */
    bool unwritten = false;
};

/** The site's record, with each package its live tree serves that the record does not hold yet
    (read for its digest): a site that has none yet, as one published before records were kept,
    starts from its live tree, and a record restored from an older backup takes in what went live
    since. Throws nv::Failure naming the file when it cannot
    be read, or is damaged: empty, cut short, with a line that is not a digest and a package name,
    or a name given twice. */
PackageRecord readPackageRecord (const juce::File& site, const std::optional<juce::File>& liveTree);

/** The SHA-256 the record holds for the name, if it holds the name. */
std::optional<juce::String> recordedDigest (const PackageRecord& record, const juce::String& name);

/** Throws nv::Failure, naming the package and both digests in short, when the record holds the
    name with another digest. */
void requireRecordedBytes (const PackageRecord& record, const juce::String& name, const juce::String& sha256);

/** The record with each of the packages whose name it does not hold yet, after the others. */
PackageRecord recordPublished (PackageRecord record, const std::vector<PublishedPackage>& published);

/** Puts the record in the site's file in one rename, on the disk before this returns, when it
    holds anything the file does not; otherwise leaves the file as it is. Throws nv::Failure with
    the cause when it cannot: the file then holds the record before or this one. */
void writePackageRecord (const PackageRecord& record, const juce::File& site);
} // namespace nv::vendor
