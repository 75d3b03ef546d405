#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nv::vendor
{
/** How long the envelopes of a published tree stay valid unless told: long enough that three
    renewals in a row, 20 minutes apart, may fail before they expire, and half an hour short of
    the two hours an installer accepts at most, so that an installer whose clock lags the
    publisher's by up to that much takes them as soon as they are out. */
constexpr juce::int64 defaultPublishedValiditySeconds = 5400;

/** The link in a site folder that names its live tree: the folder the web server serves. */
constexpr const char* liveTreeLink = "current";

/** The file of a tree that tells the web server's handlers what the tree offers: the products
    installers may name with their editions, the platforms with their download values, the
    products of the open and of the versioned download, for each product and platform that the
    stable channel offers ("releases") and that the beta channel offers of its own
    ("channels"."beta"), its edition, version, answer ("envelope") and package, as paths inside
    the tree, with the version and package of the release that rolls out beside it, and when the
    tree went live ("published"). */
constexpr const char* siteIndexFile = "site.json";

/** What a publish did: the lines that describe the tree it switched in, and a line for each
    thing it refused or could not do, as it also wrote them to the site's freshness file. */
struct PublishOutcome
{
    juce::String description;
    juce::StringArray failures;
};

/** The release key's seed, read when the publish takes it: a key that cannot be read refuses the
    run as every other refusal of the whole site does, in the freshness file too. */
using ReleaseKey = std::function<juce::MemoryBlock()>;

/** Told each failure line as a publish meets it, before the publish goes on. */
using FailureReport = std::function<void (const juce::String& line)>;

/** Publishes a complete static release tree into a new folder of site, then makes it the live
    one with one rename of the liveTreeLink, and removes every earlier tree but the one it
    replaced, which requests begun on it may still read. The tree holds what the packages of
    packagesFolder offer at now (offersAt: each channel's release of each edition and platform,
    and the release rolling out beside it), each package an offer makes, with an envelope for
    each signed with the seed, with its controls, valid for validitySeconds from now, the answer
    of each offer (updates/PRODUCT/PLATFORM.json for the stable channel, PLATFORM.beta.json for
    the beta channel's own), the roots of rootsFolder (N.json), and the siteIndexFile.

    The candidates are the package names among the entries of packagesFolder that are not
    withdrawn (findPackageCandidates): nothing else there is read, and a name that begins with
    "." or does not end in ".zip" is passed over. Each package an offer makes is read once, with
    readPackageFile, and must pass the installer's own check against its envelope. A package the
    live tree serves under the same name must have the same bytes, and so must one the site's
    packageRecordFile holds, which keeps every package name ever published there (started from
    the live tree's packages on a site without one). A package the live tree serves, with the
    digest the record holds for it, proved itself when it went live: it is not staged again, and
    the new tree gets the live tree's file (linkOrCopy), which keeps its validators at the web
    server. Only a package new to the site is staged for its check, in the temporary folder
    ($TMPDIR, or /tmp), never in the site, and written. Packages are read one at a time.

    A package that fails, or whose controls cannot be read, and every other .zip
    findPackageCandidates names as amiss, is a failure line. An offer whose release fails keeps
    the live tree's release of its channel, edition and platform, read once from the live tree's
    file, proven against the record and signed afresh with the controls its live envelope
    signed, or is left out where the live tree offers none; an offer whose rollout fails offers
    its release alone. Whatever concerns the whole site refuses everything, leaving the live tree
    as it was: the validity, the site folder, the publish lock, the roots, the key, the record, a
    new tree that would offer nothing, and a failure to write the new tree or the record. The
    roots must start at root 1 (1.json), the root installers are built with, signed by a
    threshold of its own keys, and follow each other from it as an installer accepts them; the
    newest root must list the seed's key as a release key; each root of the live tree must be in
    rootsFolder byte for byte, and its newest no newer than rootsFolder's; a damaged record
    refuses every publish. The record holds each package of the new tree, on the disk, before the
    switch. Every file of the new tree is on the disk before the switch, and the switch before
    this returns. After the switch, a stale entry that cannot be removed, and a switch that
    cannot be flushed to the disk, are failure lines too.

    Every run that gets as far as the site folder replaces its freshness file (writeSiteHealth)
    with what the live tree answers afterwards and the run's failure lines, each told to report as
    it is met; a line for a refusal of everything is the nv::Failure thrown, which report is not
    told. Returns the description of the tree, a line each for the tree, each package and the
    roots, and a warning when the newest root expires within 30 days, and the failure lines,
    with a last one when the freshness file cannot be written. */
PublishOutcome publishSite (const ReleaseKey& releaseKey, const juce::File& packagesFolder,
                            const juce::File& rootsFolder, const juce::File& site, juce::int64 validitySeconds,
                            juce::int64 now, const FailureReport& report = {});
} // namespace nv::vendor
