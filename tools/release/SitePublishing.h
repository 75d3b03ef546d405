#pragma once

#include <juce_core/juce_core.h>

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
    products of the open and of the versioned download, and for each product and platform
    offered, its edition, version, envelope and package, as paths inside the tree. */
constexpr const char* siteIndexFile = "site.json";

/** Publishes a complete static release tree into a new folder of site, then makes it the live
    one with one rename of the liveTreeLink, and removes every earlier tree but the one it
    replaced, which requests begun on it may still read. The tree holds what the packages of
    packagesFolder offer at now (offersAt: each channel's release of each edition and platform,
    and the release rolling out beside it), each package an offer makes, an envelope for each
    signed with the seed and valid for validitySeconds from now, the answer of each offer
    (updates/PRODUCT/PLATFORM.json for the stable channel, PLATFORM.beta.json for the beta
    channel's own), the roots of rootsFolder (N.json), and the siteIndexFile.

    Before anything is switched, each package must pass the installer's own checks against its
    envelope, the roots must start at root 1 (1.json), the root installers are built with, signed
    by a threshold of its own keys, and follow each other from it as an installer accepts them,
    and the newest root must list the seed's key as a release key. Each root of the live tree
    must be in rootsFolder byte for byte, and its newest no newer than rootsFolder's; a package
    the live tree holds under the same name must have the same bytes, and so must one the site's
    packageRecordFile holds, which keeps every package name ever published there (started from
    the live tree's packages on a site without one); a damaged record refuses every publish. The
    record holds each package of the new tree, on the disk, before the switch. A .zip file in
    packagesFolder that is not named as a release, or is a link, and a file in rootsFolder that
    is a link or not named as a root (N.json), are refused too, rather than passed over. Packages
    are read one at a time. Every file of the new tree is on the disk before the switch, and the
    switch before this returns.
    Throws nv::Failure with the cause, leaving the live tree as it was, except when the switch
    itself cannot be flushed to the disk, which the failure says. Returns a description of the
    tree, a line each for the tree, each package and the roots, and a warning when the newest
    root expires within 30 days. */
juce::String publishSite (const juce::MemoryBlock& seed, const juce::File& packagesFolder,
                          const juce::File& rootsFolder, const juce::File& site, juce::int64 validitySeconds,
                          juce::int64 now);
} // namespace nv::vendor
