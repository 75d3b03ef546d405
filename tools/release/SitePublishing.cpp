#include "SitePublishing.h"

#include "PackageFolder.h"
#include "PackageRecord.h"
#include "ReleaseOffer.h"
#include "ReleaseSigning.h"
#include "SiteFiles.h"
#include "SiteHealth.h"
#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"
#include "package/PackageStaging.h"
#include "platform/FileSystem.h"
#include "release/Release.h"
#include "release/SignedRelease.h"
#include "release/TrustRoot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

namespace nv::vendor
{
namespace
{
constexpr const char* treePrefix = "tree-";
constexpr const char* linkPrefix = ".current-";
/** What publishes before staged their checks in the site left, when stopped. */
constexpr const char* checkPrefix = ".check-";
/** The checks' staging folders in the temporary folder. */
constexpr const char* stagingPrefix = "norvane-release-check-";
/** How long before the newest root expires a publish starts to say so. */
constexpr juce::int64 rootWarningSeconds = 30 * 86400;

/** Holds the site's publish lock, so that a publish started by hand and the timer's never write
    one site at once. Any user may take it: a publish run once by another user must not lock the
    timer's out. */
class PublishLock
{
public:
    explicit PublishLock (const juce::File& site)
        : fd (open (site.getChildFile (".publish.lock").getFullPathName().toRawUTF8(),
                    O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644))
    {
        requireThat (fd >= 0, "Cannot open the publish lock in " + site.getFullPathName() + ".");

        if (flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            close (fd);
            throw Failure ("Another publish into " + site.getFullPathName() + " is running.");
        }
    }

    ~PublishLock() { close (fd); }

private:
    int fd;
    JUCE_DECLARE_NON_COPYABLE (PublishLock)
};

juce::String randomSuffix()
{
    juce::Random random;
    return juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
}

void createFolder (const juce::File& folder)
{
    const auto failure = platform::createNewFolder (folder);
    requireThat (failure.isEmpty(), "Cannot create " + folder.getFullPathName() + ": " + failure);
}

void syncFolder (const juce::File& folder)
{
    requireThat (platform::syncToDisk (folder), "Cannot flush " + folder.getFullPathName() + " to the disk.");
}

/** Text that may span lines, such as a core failure's, as one line of the failure lines. */
juce::String oneLine (const juce::String& text)
{
    return juce::StringArray::fromLines (text).joinIntoString (" ").trim();
}

juce::File realFolder (const juce::File& folder)
{
    char resolved[PATH_MAX];
    requireThat (realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr,
                 "Cannot resolve " + folder.getFullPathName() + ".");
    return juce::File (juce::String::fromUTF8 (resolved));
}

/** A publish's failure lines: each told as it is met, and kept for the freshness file. */
class FailureLines
{
public:
    explicit FailureLines (const FailureReport& reportTo) : report (reportTo) {}

    void add (const juce::String& line)
    {
        lines.add (line);

        if (report)
            report (line);
    }

    /** The refusal of everything, which the caller is told by the failure itself. */
    void addRefusal (const juce::String& line) { lines.add (line); }

    const juce::StringArray& all() const { return lines; }

private:
    const FailureReport& report;
    juce::StringArray lines;
};

/** What every package of a publish is checked and signed against. */
struct PackageChecks
{
    const juce::MemoryBlock& seed;
    juce::int64 expires, now;
    const std::optional<juce::File>& liveTree;
    const PackageRecord& record;
};

/** A package ready to go into the new tree, checked and signed: its bytes to write, or the live
    tree's file that holds them. */
struct ReadyPackage
{
    PublishedPackage package;
    juce::String envelope;
    juce::MemoryBlock bytes;
    std::optional<juce::File> liveFile;
};

/** The package's digests from its bytes, and its envelope, signed and then read back as an
    installer reads it. Returns the release the envelope gives. */
Release signPackage (ReadyPackage& ready, const PackageChecks& checks)
{
    auto& package = ready.package;
    package.sha256 = sha256Hex (ready.bytes.getData(), ready.bytes.getSize());
    package.index = indexDigestsOf (ready.bytes, package);
    ready.envelope = signRelease (checks.seed, package.edition, package.version, package.platform, package.sha256,
                                  checks.expires, (juce::int64) ready.bytes.getSize(), package.index, package.controls);

    try
    {
        return verifySignedRelease (ready.envelope, package.edition, package.platform, Expiry::checkedAt (checks.now),
                                    singleKeyRoot (publicKeyHex (checks.seed)));
    }
    catch (const Failure& failure)
    {
        throw Failure (package.file.getFileName() + " does not hold the release its name gives: " + failure.what());
    }
}

/** How many bytes the package's files take expanded. */
juce::int64 expandedSize (const juce::MemoryBlock& bytes)
{
    juce::ZipFile archive (new juce::MemoryInputStream (bytes, false), true);
    juce::int64 size = 0;

    for (int i = 0; i < archive.getNumEntries(); ++i)
        size += archive.getEntry (i)->uncompressedSize;

    return size;
}

juce::String mebibytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1 << 20), 1) + " MiB";
}

/** The failure of a check that could not write its staged copy: the disk's, never the package's. */
juce::String notStaged (const juce::String& name, const juce::File& folder, const juce::MemoryBlock& bytes,
                        const Failure& failure)
{
    struct statvfs room;
    const auto needed = expandedSize (bytes);

    if (statvfs (folder.getFullPathName().toRawUTF8(), &room) == 0
        && (juce::int64) room.f_bavail * (juce::int64) room.f_frsize < needed)
        return "No room left in " + folder.getFullPathName() + " to check " + name + ": it expands to "
               + mebibytes (needed) + " there, and "
               + mebibytes ((juce::int64) room.f_bavail * (juce::int64) room.f_frsize)
               + " are free. The temporary folder must hold the largest package expanded.";

    return "Cannot write the check's copy of " + name + " in " + folder.getFullPathName() + ": "
           + oneLine (failure.what());
}

/** The installer's own check of the package against its release, staged in the temporary folder:
    the site's room is for its trees. */
void stageCheck (const ReadyPackage& ready, const Release& release)
{
    const auto name = ready.package.file.getFileName();
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::File folder, staging;

    try
    {
        // Staging never writes through a link, and a temporary folder may well lie behind one.
        folder = realFolder (temporary);
        staging = folder.getChildFile (stagingPrefix + randomSuffix());
        // Only Windows binaries have a form that a check can prove.
        verifyAndStagePackage (ready.bytes, release, staging,
                               ready.package.platform == windowsPlatform.id ? BinaryCheck::windowsX64
                                                                            : BinaryCheck::none);
    }
    catch (const Failure& failure)
    {
        if (staging != juce::File())
            platform::deleteTree (staging);

        if (folder == juce::File())
            throw Failure ("Cannot check " + name + " in the temporary folder: " + failure.what());

        if (failure.reason == Failure::Reason::notWritten)
            throw Failure (notStaged (name, folder, ready.bytes, failure));

        throw Failure (name + " does not hold the release its name gives: " + oneLine (failure.what()));
    }

    platform::deleteTree (staging);
}

/** The live tree's file of the package, when it serves one under that name, which must hold the
    same bytes: CDNs keep a package for ever under its name. The record holds the digest of each
    package the live tree serves, as it was checked when it went live, so the live file is not
    read again. */
std::optional<juce::File> liveFileOf (const ReadyPackage& ready, const PackageChecks& checks)
{
    if (! checks.liveTree)
        return std::nullopt;

    const auto name = ready.package.file.getFileName();
    const auto live = checks.liveTree->getChildFile ("packages").getChildFile (name);

    if (! live.exists() && ! live.isSymbolicLink())
        return std::nullopt;

    requireThat (! live.isSymbolicLink() && live.getSize() == (juce::int64) ready.bytes.getSize()
                     && recordedDigest (checks.record, name) == ready.package.sha256,
                 name
                     + " is not the package the live tree serves under that name: a published package is cached for "
                       "ever and never changes, so publish a new version instead.");
    return live;
}

/** The candidate, read once, checked and signed; throws the failure that keeps it out. */
ReadyPackage readyCandidate (const PublishedPackage& candidate, const PackageChecks& checks)
{
    requireThat (candidate.problem.isEmpty(), candidate.problem);
    ReadyPackage ready { candidate, {}, readPackageFile (candidate.file), std::nullopt };
    const auto release = signPackage (ready, checks);
    ready.liveFile = liveFileOf (ready, checks);

    if (ready.liveFile)
    {
        ready.bytes.reset();
        return ready;
    }

    // Caches keep a package that no tree serves any more too.
    requireRecordedBytes (checks.record, candidate.file.getFileName(), ready.package.sha256);
    stageCheck (ready, release);
    return ready;
}

/** What the live tree's envelope signed beside the release's identity, to be signed again with
    it; nothing where the envelope cannot be read, whose release then goes out without them. */
ReleaseControls controlsOfLiveEnvelope (const juce::File& envelope)
{
    ReleaseControls controls;
    const auto answer = parseServiceJson (envelope.loadFileAsString());
    const auto payload = parseServiceJson (answer["payload"].toString());

    if (payload["notes"].isString() && releaseNotesProblem (payload["notes"].toString()).isEmpty())
        controls.notes = payload["notes"].toString();

    if (payload["rolloutStart"].isInt64() || payload["rolloutStart"].isInt())
    {
        controls.rolloutStart = (juce::int64) payload["rolloutStart"];
        controls.rolloutPeriod = (juce::int64) payload["rolloutPeriod"];
    }

    if (const auto* versions = payload["withdrawn"].getArray())
        for (const auto& version : *versions)
            controls.withdrawn.add (version.toString());

    return releaseControlsProblem (controls).isEmpty() ? controls : ReleaseControls();
}

/** The live tree's release of an offer, from the live tree's own file, signed afresh with what
    its live envelope signed: it was proven when it went live, and the record says which bytes
    that was. */
ReadyPackage readyLiveRelease (const juce::File& liveFile, const juce::File& liveEnvelope, const PackageChecks& checks)
{
    const auto name = liveFile.getFileName();
    const auto package = packageNamedBy (liveFile);
    requireThat (package.has_value(), liveFile.getFullPathName() + " is not a package named as its release.");

    ReadyPackage ready { *package, {}, readPackageFile (liveFile), liveFile };

    try
    {
        ready.package.controls = controlsOfLiveEnvelope (liveEnvelope);
    }
    catch (const Failure&)
    {
        ready.package.controls = {};
    }

    signPackage (ready, checks);
    requireThat (recordedDigest (checks.record, name) == ready.package.sha256,
                 liveFile.getFullPathName() + " no longer holds the bytes it went live with.");
    ready.bytes.reset();
    return ready;
}

/** A release the live tree offers: its package file and the answer file it was offered with. */
struct LiveRelease
{
    juce::File package, envelope;
};

/** The release the live tree's index offers for each channel, product and platform. */
std::map<std::tuple<juce::String, juce::String, juce::String>, LiveRelease>
liveReleases (const std::optional<juce::File>& liveTree)
{
    std::map<std::tuple<juce::String, juce::String, juce::String>, LiveRelease> releases;

    if (! liveTree)
        return releases;

    const auto index = juce::JSON::parse (liveTree->getChildFile (siteIndexFile).loadFileAsString());
    const auto take = [&] (const juce::String& channel, const juce::var& offers)
    {
        if (auto* products = offers.getDynamicObject())
            for (const auto& product : products->getProperties())
                if (auto* offered = product.value.getDynamicObject())
                    for (const auto& platform : offered->getProperties())
                        releases[{ channel, product.name.toString(), platform.name.toString() }] = {
                            liveTree->getChildFile (platform.value["package"].toString()),
                            liveTree->getChildFile (platform.value["envelope"].toString())
                        };
    };

    take (stableChannel, index["releases"]);
    take (betaChannel, index["channels"][betaChannel]);
    return releases;
}

/** An offer of the new tree, its packages ready. */
struct ReadyOffer
{
    Offer offer;
    const ReadyPackage* release;
    const ReadyPackage* rollout;
};

/** Puts the package into the tree: the live tree's file where it holds the bytes, which keeps the
    validators the web server gives it, and a new file otherwise. */
void placePackage (const juce::File& tree, const ReadyPackage& ready)
{
    const auto file = tree.getChildFile ("packages").getChildFile (ready.package.file.getFileName());

    if (ready.liveFile)
        linkOrCopy (*ready.liveFile, file);
    else
        writeSiteFile (file, ready.bytes.getData(), ready.bytes.getSize());
}

/** The packages of a publish, each readied once whatever offers make it and put into the tree
    before the next is read, and why those that fail do. */
struct ReadyPackages
{
    const juce::File& tree;
    const PackageChecks& checks;
    std::map<juce::String, ReadyPackage> ready = {};
    std::map<juce::String, juce::String> failed = {};
    std::set<juce::String> told = {};

    /** The package ready and in the tree, or nothing with its failure kept. */
    const ReadyPackage* of (const PublishedPackage& package)
    {
        return take (package.file.getFileName(), [&] { return readyCandidate (package, checks); });
    }

    /** The failure of the package that failed, with a blank after it, the first time it is asked
        for; empty text after that, as a line told it already. */
    juce::String failureOf (const PublishedPackage& package)
    {
        const auto name = package.file.getFileName();
        return told.insert (name).second ? failed.at (name) + " " : juce::String();
    }

    /** The live tree's release, ready and in the tree; throws what keeps it out. */
    const ReadyPackage& ofLive (const LiveRelease& live)
    {
        const auto name = live.package.getFileName();

        if (ready.count (name) == 0)
            place (name, readyLiveRelease (live.package, live.envelope, checks));

        return ready.at (name);
    }

private:
    const ReadyPackage* take (const juce::String& name, const std::function<ReadyPackage()>& readyIt)
    {
        if (const auto found = ready.find (name); found != ready.end())
            return &found->second;

        if (failed.count (name) > 0)
            return nullptr;

        try
        {
            return &place (name, readyIt());
        }
        catch (const Failure& failure)
        {
            failed[name] = oneLine (failure.what());
            return nullptr;
        }
    }

    const ReadyPackage& place (const juce::String& name, ReadyPackage package)
    {
        placePackage (tree, package);
        package.bytes.reset();
        return ready.emplace (name, std::move (package)).first->second;
    }
};

/** What the new tree offers for the offer's channel, edition and platform: the offer, or, when its
    release fails, the live tree's release of them, or nothing; a rollout that fails is left out.
    An offer that only stands in for a channel without one of its own (standsIn) is kept only when
    its release fails and the live tree has an offer of that channel's own. Each failure is a
    line, which says which, and names a package's own failure once. */
std::optional<ReadyOffer>
readyToOffer (const Offer& offer, bool standsIn,
              const std::map<std::tuple<juce::String, juce::String, juce::String>, LiveRelease>& live,
              ReadyPackages& packages, FailureLines& failures)
{
    const auto offered = offer.release.edition + " for " + offer.release.platform
                         + (offer.channel == stableChannel ? juce::String() : " on the " + offer.channel + " channel");

    if (const auto* release = packages.of (offer.release))
    {
        if (standsIn)
            return std::nullopt;

        const auto* rollout = offer.rollout ? packages.of (*offer.rollout) : nullptr;

        if (offer.rollout && rollout == nullptr)
            failures.add (packages.failureOf (*offer.rollout) + offered + " offers " + release->package.version
                          + " without its rollout.");

        return ReadyOffer { offer, release, rollout };
    }

    const auto kept = live.find ({ offer.channel, productId (offer.release.edition), offer.release.platform });

    if (kept == live.end())
    {
        if (! standsIn)
            failures.add (packages.failureOf (offer.release) + offered
                          + " is left out: the live tree offers no release of it to keep.");

        return std::nullopt;
    }

    try
    {
        const auto& ready = packages.ofLive (kept->second);
        failures.add (packages.failureOf (offer.release) + offered + " keeps offering " + ready.package.version
                      + " from the live tree, signed afresh.");
        return ReadyOffer { { offer.channel, ready.package, std::nullopt }, &ready, nullptr };
    }
    catch (const Failure& failure)
    {
        failures.add (packages.failureOf (offer.release) + offered
                      + " is left out: the live tree's release cannot be kept either: " + oneLine (failure.what()));
        return std::nullopt;
    }
}

/** The candidates of the folder, each line for what is amiss there told. */
std::vector<PublishedPackage> candidatesIn (const juce::File& folder, FailureLines& failures)
{
    requireThat (folder.isDirectory(), "No such folder: " + folder.getFullPathName());
    auto candidates = findPackageCandidates (folder);

    for (const auto& problem : candidates.problems)
        failures.add (problem);

    return candidates.packages;
}

bool isRootName (const juce::String& name)
{
    static const std::regex rootName ("[1-9][0-9]{0,8}\\.json");
    return std::regex_match (name.toStdString(), rootName);
}

/** The roots of the folder by version, N.json each: root 1 signed by a threshold of its own
    keys, and each one after it following the one before as an installer accepts it. Publish
    cannot see the root installers were built with: 1.json stands for it, and once a tree is
    live, checkAgainstLiveRoots holds it in place. */
std::map<int, juce::String> checkRoots (const juce::File& folder)
{
    requireThat (folder.isDirectory(), "No such folder: " + folder.getFullPathName());

    const auto listing = platform::listFolder (folder);
    requireThat (listing.error.isEmpty(), "Cannot read " + folder.getFullPathName() + ": " + listing.error + ".");
    std::map<int, juce::String> roots;

    for (const auto& entry : listing.entries)
    {
        const auto file = listing.fileOf (entry);
        // A root is a file copied in, as it was signed: a link names a file elsewhere, which may
        // change under it.
        requireThat (! file.isSymbolicLink(),
                     file.getFullPathName() + " is a link: publish only the files themselves.");

        if (entry.kind == platform::EntryKind::folder)
            continue;

        requireThat (isRootName (entry.name) && entry.kind == platform::EntryKind::file,
                     file.getFullPathName() + " is not a root named as its version (2.json).");
        roots[entry.name.getIntValue()] = file.loadFileAsString();
    }

    // Without root 1 the chain would start at any root that signs itself, which installers
    // never reach from the root they hold.
    requireThat (roots.count (1) == 1, "No root 1 in " + folder.getFullPathName()
                                           + ": copy in 1.json, the root installers are built with, so that publish "
                                             "checks the chain from it.");
    std::optional<TrustRoot> previous;

    for (const auto& [version, text] : roots)
    {
        try
        {
            previous = previous ? acceptNextRoot (*previous, text) : readSelfSignedRoot (text);
        }
        catch (const Failure& failure)
        {
            throw Failure ("Root " + juce::String (version) + ".json "
                           + (previous ? "does not follow the roots before it: " : "cannot be the first root: ")
                           + failure.what());
        }

        requireThat (previous->version == version,
                     juce::String (version) + ".json holds root " + juce::String (previous->version) + ".");
    }

    return roots;
}

/** Installers and CDNs keep every root they fetched for ever, and a fresh installer takes the
    chain as far as it is served: the roots must hold each root of the live tree as it is, and
    reach at least as far. */
void checkAgainstLiveRoots (const std::map<int, juce::String>& roots, const juce::File& rootsFolder,
                            const juce::File& liveTree)
{
    const auto listing = platform::listFolder (liveTree.getChildFile ("roots"));
    requireThat (listing.error.isEmpty(), "Cannot read the roots of the live tree " + listing.folder.getFullPathName()
                                              + ": " + listing.error + ".");
    int newestLive = 0;

    for (const auto& entry : listing.entries)
    {
        if (! isRootName (entry.name))
            continue;

        const auto version = entry.name.getIntValue();
        newestLive = std::max (newestLive, version);
        const auto ours = roots.find (version);

        if (ours == roots.end())
            continue;

        juce::MemoryBlock live;
        requireThat (listing.fileOf (entry).loadFileAsData (live),
                     "Cannot read " + listing.fileOf (entry).getFullPathName() + ".");
        const auto bytes = ours->second.toStdString();
        requireThat (live == juce::MemoryBlock (bytes.data(), bytes.size()),
                     "Root " + entry.name
                         + " is not the one the live tree serves: a published root is cached for ever and never "
                           "changes.");
    }

    const auto newest = roots.rbegin()->first;
    requireThat (newest >= newestLive,
                 "The newest root in " + rootsFolder.getFullPathName() + " is root " + juce::String (newest)
                     + ", but the live tree serves root " + juce::String (newestLive)
                     + ": a fresh installer would trust again what root " + juce::String (newestLive)
                     + " may have dropped. Copy the roots up to " + juce::String (newestLive) + ".json back in.");
}

juce::String utcText (juce::int64 seconds)
{
    return juce::Time (seconds * 1000).toISO8601 (true);
}

/** Where the tree keeps the answer to an update check of the offer. */
juce::String answerPathOf (const Offer& offer)
{
    return "updates/" + productId (offer.release.edition) + "/" + offer.release.platform
           + (offer.channel == stableChannel ? juce::String() : "." + offer.channel) + ".json";
}

juce::var offeredEntry (const Offer& offer)
{
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("edition", offer.release.edition);
    entry->setProperty ("version", offer.release.version);
    entry->setProperty ("envelope", answerPathOf (offer));
    entry->setProperty ("package", "packages/" + offer.release.file.getFileName());

    if (offer.rollout)
    {
        auto rollout = std::make_unique<juce::DynamicObject>();
        rollout->setProperty ("version", offer.rollout->version);
        rollout->setProperty ("package", "packages/" + offer.rollout->file.getFileName());
        entry->setProperty ("rollout", rollout.release());
    }

    return entry.release();
}

/** The offers by product and platform, of the channel given. */
juce::var offersByProduct (const std::vector<Offer>& offers, const juce::String& channel)
{
    auto releases = std::make_unique<juce::DynamicObject>();

    for (const auto& offer : offers)
    {
        if (offer.channel != channel)
            continue;

        const auto product = productId (offer.release.edition);

        if (! releases->hasProperty (product))
            releases->setProperty (product, new juce::DynamicObject());

        releases->getProperty (product).getDynamicObject()->setProperty (offer.release.platform, offeredEntry (offer));
    }

    return releases.release();
}

/** The index the handlers read: "releases" what an update check that names no channel gets, and
    the packages the open download sends; "channels" what a channel that has offers of its own
    gets, by product and platform ("beta"); a channel, product and platform it lacks gets the
    stable offer. Each offer's rollout names the release that a Premium download and a package by
    name may send besides. */
juce::var siteIndex (const std::vector<Offer>& offers, juce::int64 now)
{
    auto products = std::make_unique<juce::DynamicObject>();

    for (const char* edition : editionNames)
        products->setProperty (productId (edition), juce::String (edition));

    auto platformValues = std::make_unique<juce::DynamicObject>();

    for (const auto& platform : platforms)
        platformValues->setProperty (platform.id, platform.downloadValue);

    auto channels = std::make_unique<juce::DynamicObject>();
    channels->setProperty (betaChannel, offersByProduct (offers, betaChannel));

    auto index = std::make_unique<juce::DynamicObject>();
    index->setProperty ("products", products.release());
    index->setProperty ("platforms", platformValues.release());
    index->setProperty ("openDownload", productId (openDownloadEdition));
    index->setProperty ("versionedDownload", productId (otherEdition (openDownloadEdition)));
    index->setProperty ("releases", offersByProduct (offers, stableChannel));
    index->setProperty ("channels", channels.release());
    index->setProperty ("published", now);
    return index.release();
}

/** Puts the answer of the offer into the tree: its release's envelope, with its rollout's nested. */
void placeAnswer (const juce::File& tree, const ReadyOffer& ready)
{
    const auto answer = ready.rollout != nullptr ? withRollout (ready.release->envelope, ready.rollout->envelope)
                                                 : ready.release->envelope;
    requireThat ((int) answer.getNumBytesAsUTF8() <= maxEnvelopeBytes,
                 "The answer to " + ready.offer.release.edition + " on the " + ready.offer.channel + " channel takes "
                     + juce::String ((int) answer.getNumBytesAsUTF8()) + " bytes; installers read at most "
                     + juce::String (maxEnvelopeBytes) + ": shorten the release notes.");
    const auto file = tree.getChildFile (answerPathOf (ready.offer));

    if (! file.getParentDirectory().isDirectory())
        createFolder (file.getParentDirectory());

    writeSiteFile (file, answer);
}

/** Writes the tree, one package at a time: each checked, signed and written before the next is
    read; then the answer of each offer. Returns the packages with their digests. */
std::vector<PublishedPackage> writeTree (const juce::File& tree, const std::vector<PublishedPackage>& candidates,
                                         const std::map<int, juce::String>& roots, const PackageChecks& checks,
                                         const juce::File& packagesFolder, FailureLines& failures)
{
    createFolder (tree);

    for (const char* folder : { "updates", "packages", "roots" })
        createFolder (tree.getChildFile (folder));

    const auto live = liveReleases (checks.liveTree);
    ReadyPackages packages { tree, checks };
    std::vector<ReadyOffer> offers;

    std::vector<std::pair<Offer, bool>> toOffer;

    const auto made = offersAt (candidates, checks.now);

    for (const auto& offer : made)
        toOffer.emplace_back (offer, false);

    // The beta channel takes the stable offer where it has none of its own; should that offer's
    // release fail, the beta channel's own offer in the live tree still stands.
    for (const auto& offer : made)
        if (offer.channel == stableChannel
            && std::none_of (made.begin(), made.end(),
                             [&] (const Offer& other)
                             {
                                 return other.channel == betaChannel && other.release.edition == offer.release.edition
                                        && other.release.platform == offer.release.platform;
                             }))
            toOffer.emplace_back (Offer { betaChannel, offer.release, offer.rollout }, true);

    for (const auto& [offer, standsIn] : toOffer)
        if (auto ready = readyToOffer (offer, standsIn, live, packages, failures))
        {
            ready->offer.release = ready->release->package;

            if (ready->rollout != nullptr)
                ready->offer.rollout = ready->rollout->package;
            else
                ready->offer.rollout.reset();

            offers.push_back (*ready);
        }

    // A tree that offers nothing would answer every installer that there is no release.
    requireThat (! offers.empty(), "No package to publish in " + packagesFolder.getFullPathName() + ".");

    std::vector<PublishedPackage> published;
    std::vector<Offer> offered;

    for (const auto& [name, package] : packages.ready)
        published.push_back (package.package);

    for (const auto& ready : offers)
    {
        placeAnswer (tree, ready);
        offered.push_back (ready.offer);
    }

    for (const auto& [version, text] : roots)
        writeSiteFile (tree.getChildFile ("roots").getChildFile (juce::String (version) + ".json"), text);

    writeSiteFile (tree.getChildFile (siteIndexFile), juce::JSON::toString (siteIndex (offered, checks.now)) + "\n");

    for (const auto& entry : juce::RangedDirectoryIterator (tree, true, "*", juce::File::findDirectories))
        syncFolder (entry.getFile());

    syncFolder (tree);
    // The tree's own name too, before a link may name it.
    syncFolder (tree.getParentDirectory());
    return published;
}

juce::String linkedTreeName (const juce::File& link)
{
    char target[PATH_MAX];
    const auto length = readlink (link.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
    return length > 0 ? juce::String::fromUTF8 (target, (int) length) : juce::String();
}

/** Points the live link at the tree in one rename, so that a request finds the old tree or the
    new one whole. Returns whether the rename is on the disk too. */
bool switchLiveTree (const juce::File& site, const juce::String& treeName)
{
    const auto link = site.getChildFile (linkPrefix + randomSuffix());
    requireThat (symlink (treeName.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0,
                 "Cannot create a link in " + site.getFullPathName() + ".");

    const auto failure = platform::replaceFile (link, site.getChildFile (liveTreeLink));

    if (failure.isNotEmpty())
    {
        platform::deleteTree (link);
        throw Failure ("Cannot switch " + site.getChildFile (liveTreeLink).getFullPathName() + ": " + failure);
    }

    return platform::syncToDisk (site);
}

/** Removes everything a publish leaves in the site but the live tree and the one it replaced:
    earlier trees, and what a publish that was stopped midway left. Tells a failure line for each
    entry that cannot go. */
void removeStaleEntries (const juce::File& site, const juce::StringArray& keep, FailureLines& failures)
{
    const auto listing = platform::listFolder (site);

    for (const auto& entry : listing.entries)
    {
        const auto stale = entry.name.startsWith (treePrefix) || entry.name.startsWith (linkPrefix)
                           || entry.name.startsWith (checkPrefix) || entry.name.startsWith (packageRecordDraftPrefix)
                           || entry.name.startsWith (siteHealthDraftPrefix);
        const auto path = listing.fileOf (entry).getFullPathName();

        if (! stale || keep.contains (entry.name))
            continue;

        if (const auto failure = removeTree (listing.fileOf (entry)); failure.isNotEmpty())
            failures.add ("Cannot remove " + path + ", which an earlier publish left: " + failure
                          + ". A publish run by hand as another user (root, say) leaves what the service cannot "
                            "remove: remove it as that user (rm -rf '"
                          + path + "'), and publish only as the service.");
    }
}

/** The freshness file after the run: what the live tree answers now, and the run's failures.
    What of the live tree cannot be read, and a freshness file that cannot be written, are failure
    lines too. */
void writeHealth (const juce::File& site, juce::int64 now, FailureLines& failures)
{
    const auto live = readLiveTreeState (site);

    for (const auto& problem : live.problems)
        failures.add (problem);

    if (const auto failure = writeSiteHealth (site, now, live, failures.all()); failure.isNotEmpty())
        failures.add (failure);
}

/** What publish learns of the site before it writes anything, every check of the whole site
    passed. */
struct CheckedSite
{
    std::map<int, juce::String> roots;
    TrustRoot newestRoot;
    /** The name of the live tree, empty when none is. */
    juce::String previous;
    std::optional<juce::File> liveTree;
    PackageRecord record;
};

/** The checks that concern the whole site: any failure refuses everything. */
CheckedSite checkSite (const juce::MemoryBlock& seed, const juce::File& rootsFolder, const juce::File& site,
                       juce::int64 validitySeconds)
{
    requireThat (validitySeconds > 0 && validitySeconds <= maxEnvelopeValiditySeconds,
                 "Envelopes must expire within " + juce::String (maxEnvelopeValiditySeconds)
                     + " seconds: installers refuse any that expire later.");

    CheckedSite checked;
    checked.roots = checkRoots (rootsFolder);
    checked.newestRoot = readRootDocument (checked.roots.rbegin()->second);
    requireThat (checked.newestRoot.releaseKeys.contains (publicKeyHex (seed)),
                 "Root " + juce::String (checked.newestRoot.version) + " does not list release key "
                     + keyIdOf (publicKeyHex (seed)) + ": installers that hold it would refuse every envelope.");

    checked.previous = linkedTreeName (site.getChildFile (liveTreeLink));

    if (checked.previous.isNotEmpty())
    {
        checked.liveTree = site.getChildFile (checked.previous);
        checkAgainstLiveRoots (checked.roots, rootsFolder, *checked.liveTree);
    }

    checked.record = readPackageRecord (site, checked.liveTree);
    return checked;
}

/** Switches the site to the tree, then removes what is stale: a line for each failure after the
    switch. */
void switchTo (const juce::File& site, const juce::String& treeName, const juce::String& previous,
               FailureLines& failures)
{
    const auto onDisk = switchLiveTree (site, treeName);
    removeStaleEntries (site, { treeName, previous }, failures);

    if (! onDisk)
        failures.add ("Switched to " + treeName + ", but " + site.getFullPathName()
                      + " cannot be flushed to the disk: after a power loss it may serve the tree before.");
}

juce::String describeTree (const juce::File& tree, juce::int64 expires, const std::vector<PublishedPackage>& published,
                           const CheckedSite& checked, juce::int64 now)
{
    juce::StringArray lines { "Published " + tree.getFullPathName() + ", its envelopes valid until "
                              + utcText (expires) };

    for (const auto& package : published)
        lines.add ("  " + package.file.getFileName() + " " + package.sha256);

    lines.add ("  roots " + juce::String (checked.roots.begin()->first) + " to "
               + juce::String (checked.roots.rbegin()->first));

    // Still published, for the repairs an expired root allows; but installers that hold it
    // install nothing new until a newer root is out.
    if (hasExpired (checked.newestRoot, now + rootWarningSeconds))
        lines.add ("  Warning: root " + juce::String (checked.newestRoot.version) + " expires "
                   + utcText (checked.newestRoot.expires) + "; publish the next one before then.");

    return lines.joinIntoString ("\n");
}

/** Everything publishSite does under the site's lock but write the freshness file. */
juce::String publishUnderLock (const juce::MemoryBlock& seed, const juce::File& packagesFolder,
                               const juce::File& rootsFolder, const juce::File& site, juce::int64 validitySeconds,
                               juce::int64 now, FailureLines& failures)
{
    const auto checked = checkSite (seed, rootsFolder, site, validitySeconds);
    const auto candidates = candidatesIn (packagesFolder, failures);
    const auto expires = now + validitySeconds;
    const PackageChecks checks { seed, expires, now, checked.liveTree, checked.record };
    const auto tree = site.getChildFile (treePrefix + juce::String (now) + "-" + randomSuffix());
    std::vector<PublishedPackage> published;

    try
    {
        published = writeTree (tree, candidates, checked.roots, checks, packagesFolder, failures);
        // Before the switch: a name live but not recorded could come back with other bytes.
        writePackageRecord (recordPublished (checked.record, published), site);
    }
    catch (const Failure&)
    {
        platform::deleteTree (tree);
        throw;
    }

    switchTo (site, tree.getFileName(), checked.previous, failures);
    return describeTree (tree, expires, published, checked, now);
}
} // namespace

PublishOutcome publishSite (const ReleaseKey& releaseKey, const juce::File& packagesFolder,
                            const juce::File& rootsFolder, const juce::File& siteAsGiven, juce::int64 validitySeconds,
                            juce::int64 now, const FailureReport& report)
{
    const auto created = platform::createFolders (siteAsGiven);
    requireThat (created.isEmpty(), "Cannot create " + siteAsGiven.getFullPathName() + ": " + created);
    // A server's site folder may well lie behind a link (/srv on another disk): publish names it,
    // and its trees, by the real path.
    const auto site = realFolder (siteAsGiven);
    FailureLines failures (report);
    std::optional<PublishLock> lock;

    try
    {
        lock.emplace (site);
        const auto seed = releaseKey();
        auto description = publishUnderLock (seed, packagesFolder, rootsFolder, site, validitySeconds, now, failures);
        writeHealth (site, now, failures);
        return { description, failures.all() };
    }
    catch (const Failure& refusal)
    {
        failures.addRefusal (oneLine (refusal.what()));
        writeHealth (site, now, failures);
        throw;
    }
}
} // namespace nv::vendor
