#include "SitePublishing.h"

#include "PackageFolder.h"
#include "PackageRecord.h"
#include "ReleaseOffer.h"
#include "ReleaseSigning.h"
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
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>

namespace nv::vendor
{
namespace
{
constexpr const char* treePrefix = "tree-";
constexpr const char* linkPrefix = ".current-";
constexpr const char* checkPrefix = ".check-";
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

void writeNewFile (const juce::File& file, const void* data, size_t size)
{
    platform::NewFile out (file);
    auto failure = out.creationError();

    if (failure.isEmpty())
        failure = out.write (data, size);

    if (failure.isEmpty())
        failure = out.sync();

    if (failure.isEmpty())
        failure = out.close();

    requireThat (failure.isEmpty(), "Cannot write " + file.getFullPathName() + ": " + failure);
}

void writeNewFile (const juce::File& file, const juce::String& text)
{
    const auto bytes = text.toStdString();
    writeNewFile (file, bytes.data(), bytes.size());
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

/** A package read once, proven to hold the release its name gives, and the envelope that signs it. */
struct CheckedPackage
{
    PublishedPackage package;
    juce::MemoryBlock bytes;
    juce::String envelope;
};

/** The package's bytes, signed, then put through the installer's own checks of an envelope and
    of a package against it: what is published is exactly what was checked. */
CheckedPackage checkPackage (const PublishedPackage& package, const juce::MemoryBlock& seed, juce::int64 expires,
                             juce::int64 now, const juce::File& scratch)
{
    const auto name = package.file.getFileName();
    requireThat (package.file.getSize() <= maxPackageBytes, name + " is larger than installers download.");

    CheckedPackage checked { package, {}, {} };
    requireThat (package.file.loadFileAsData (checked.bytes), "Cannot read " + package.file.getFullPathName() + ".");
    checked.package.sha256 = sha256Hex (checked.bytes.getData(), checked.bytes.getSize());
    checked.package.index = indexDigestsOf (checked.bytes, package);
    checked.envelope =
        signRelease (seed, package.edition, package.version, package.platform, checked.package.sha256, expires,
                     (juce::int64) checked.bytes.getSize(), checked.package.index, package.controls);

    const auto staging = scratch.getChildFile (checkPrefix + randomSuffix());

    try
    {
        const auto release = verifySignedRelease (checked.envelope, package.edition, package.platform,
                                                  Expiry::checkedAt (now), singleKeyRoot (publicKeyHex (seed)));
        // Only Windows binaries have a form that a check can prove.
        verifyAndStagePackage (checked.bytes, release, staging,
                               package.platform == windowsPlatform.id ? BinaryCheck::windowsX64 : BinaryCheck::none);
    }
    catch (const Failure& failure)
    {
        platform::deleteTree (staging);
        throw Failure (name + " does not hold the release its name gives: " + failure.what());
    }

    platform::deleteTree (staging);
    return checked;
}

/** Every *.zip of the folder must be a package: a misnamed or linked one would not be published,
    silently. Other files are the vendor's own. Returns what the packages offer at now. */
std::vector<Offer> offersToPublish (const juce::File& folder, juce::int64 now)
{
    requireThat (folder.isDirectory(), "No such folder: " + folder.getFullPathName());

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.zip", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        requireThat (! file.isSymbolicLink(),
                     file.getFullPathName() + " is a link: publish only the files themselves.");
        requireThat (packageNamedBy (file).has_value(),
                     file.getFullPathName() + " is not a package named as its release.");
    }

    const auto packages = packagesIn (folder);

    for (const auto& package : packages)
        requireThat (package.problem.isEmpty(), package.problem);

    auto offers = offersAt (packages, now);
    requireThat (! offers.empty(), "No package to publish in " + folder.getFullPathName() + ".");
    return offers;
}

/** Each package the offers make, once. */
std::vector<PublishedPackage> packagesOffered (const std::vector<Offer>& offers)
{
    std::vector<PublishedPackage> packages;

    for (const auto& offer : offers)
        for (const auto* package : { &offer.release, offer.rollout ? &*offer.rollout : nullptr })
            if (package != nullptr
                && std::none_of (packages.begin(), packages.end(),
                                 [&] (const auto& other) { return other.file == package->file; }))
                packages.push_back (*package);

    return packages;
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

juce::File realFolder (const juce::File& folder)
{
    char resolved[PATH_MAX];
    requireThat (realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr,
                 "Cannot resolve " + folder.getFullPathName() + ".");
    return juce::File (juce::String::fromUTF8 (resolved));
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
juce::var siteIndex (const std::vector<Offer>& offers)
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
    return index.release();
}

/** CDNs keep a package for ever under its name: a name the live tree serves must go on naming
    the same bytes. */
void requireSameAsLive (const CheckedPackage& checked, const std::optional<juce::File>& liveTree)
{
    if (! liveTree)
        return;

    const auto name = checked.package.file.getFileName();
    const auto live = liveTree->getChildFile ("packages").getChildFile (name);

    if (! live.existsAsFile())
        return;

    requireThat (live.getSize() == (juce::int64) checked.bytes.getSize()
                     && fileSha256Hex (live) == checked.package.sha256,
                 name
                     + " is not the package the live tree serves under that name: a published package is cached for "
                       "ever and never changes, so publish a new version instead.");
}

/** Writes the tree, one package at a time: each checked, signed and written before the next is
    read; then the answer of each offer, from the envelopes of its packages. Returns the packages
    with their digests. */
std::vector<PublishedPackage> writeTree (const juce::File& tree, const std::vector<Offer>& offers,
                                         const std::map<int, juce::String>& roots, const juce::MemoryBlock& seed,
                                         juce::int64 expires, juce::int64 now, const juce::File& scratch,
                                         const std::optional<juce::File>& liveTree, const PackageRecord& record)
{
    createFolder (tree);

    for (const char* folder : { "updates", "packages", "roots" })
        createFolder (tree.getChildFile (folder));

    std::vector<PublishedPackage> published;
    std::map<juce::String, juce::String> envelopes;

    for (const auto& package : packagesOffered (offers))
    {
        const auto checked = checkPackage (package, seed, expires, now, scratch);
        requireSameAsLive (checked, liveTree);
        // Caches keep a package that no tree serves any more too.
        requireRecordedBytes (record, package.file.getFileName(), checked.package.sha256);
        writeNewFile (tree.getChildFile ("packages").getChildFile (package.file.getFileName()), checked.bytes.getData(),
                      checked.bytes.getSize());
        envelopes[package.file.getFileName()] = checked.envelope;
        published.push_back (checked.package);
    }

    for (const auto& offer : offers)
    {
        const auto& envelope = envelopes.at (offer.release.file.getFileName());
        const auto answer =
            offer.rollout ? withRollout (envelope, envelopes.at (offer.rollout->file.getFileName())) : envelope;
        requireThat ((int) answer.getNumBytesAsUTF8() <= maxEnvelopeBytes,
                     "The answer to " + offer.release.edition + " on the " + offer.channel + " channel takes "
                         + juce::String ((int) answer.getNumBytesAsUTF8()) + " bytes; installers read at most "
                         + juce::String (maxEnvelopeBytes) + ": shorten the release notes.");
        const auto file = tree.getChildFile (answerPathOf (offer));

        if (! file.getParentDirectory().isDirectory())
            createFolder (file.getParentDirectory());

        writeNewFile (file, answer);
    }

    for (const auto& [version, text] : roots)
        writeNewFile (tree.getChildFile ("roots").getChildFile (juce::String (version) + ".json"), text);

    writeNewFile (tree.getChildFile (siteIndexFile), juce::JSON::toString (siteIndex (offers)) + "\n");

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

/** Everything a publish leaves in the site but the live tree and the one it replaced: earlier
    trees, and what a publish that was stopped midway left. */
void removeStaleEntries (const juce::File& site, const juce::StringArray& keep)
{
    const auto listing = platform::listFolder (site);

    for (const auto& entry : listing.entries)
        if ((entry.name.startsWith (treePrefix) || entry.name.startsWith (linkPrefix)
             || entry.name.startsWith (checkPrefix) || entry.name.startsWith (packageRecordDraftPrefix))
            && ! keep.contains (entry.name))
            platform::deleteTree (listing.fileOf (entry));
}
} // namespace

juce::String publishSite (const juce::MemoryBlock& seed, const juce::File& packagesFolder,
                          const juce::File& rootsFolder, const juce::File& siteAsGiven, juce::int64 validitySeconds,
                          juce::int64 now)
{
    requireThat (validitySeconds > 0 && validitySeconds <= maxEnvelopeValiditySeconds,
                 "Envelopes must expire within " + juce::String (maxEnvelopeValiditySeconds)
                     + " seconds: installers refuse any that expire later.");

    const auto created = platform::createFolders (siteAsGiven);
    requireThat (created.isEmpty(), "Cannot create " + siteAsGiven.getFullPathName() + ": " + created);
    // A server's site folder may well lie behind a link (/srv on another disk); the packages'
    // check stages in it, and staging never writes through one.
    const auto site = realFolder (siteAsGiven);
    const PublishLock lock (site);

    const auto roots = checkRoots (rootsFolder);
    const auto newest = readRootDocument (roots.rbegin()->second);
    requireThat (newest.releaseKeys.contains (publicKeyHex (seed)),
                 "Root " + juce::String (newest.version) + " does not list release key " + keyIdOf (publicKeyHex (seed))
                     + ": installers that hold it would refuse every envelope.");

    const auto previous = linkedTreeName (site.getChildFile (liveTreeLink));
    const auto liveTree = previous.isNotEmpty() ? std::optional (site.getChildFile (previous)) : std::nullopt;

    if (liveTree)
        checkAgainstLiveRoots (roots, rootsFolder, *liveTree);

    const auto record = readPackageRecord (site, liveTree);

    juce::String rootWarning;

    // Still published, for the repairs an expired root allows; but installers that hold it
    // install nothing new until a newer root is out.
    if (hasExpired (newest, now + rootWarningSeconds))
        rootWarning = "  Warning: root " + juce::String (newest.version) + " expires " + utcText (newest.expires)
                      + "; publish the next one before then.";

    const auto expires = now + validitySeconds;
    const auto offers = offersToPublish (packagesFolder, now);

    const auto treeName = treePrefix + juce::String (now) + "-" + randomSuffix();
    std::vector<PublishedPackage> published;

    try
    {
        published = writeTree (site.getChildFile (treeName), offers, roots, seed, expires, now, site, liveTree, record);
        // Before the switch: a name live but not recorded could come back with other bytes.
        writePackageRecord (recordPublished (record, published), site);
    }
    catch (const Failure&)
    {
        platform::deleteTree (site.getChildFile (treeName));
        throw;
    }

    const auto onDisk = switchLiveTree (site, treeName);
    removeStaleEntries (site, { treeName, previous });
    requireThat (onDisk, "Switched to " + treeName + ", but " + site.getFullPathName()
                             + " cannot be flushed to the disk: after a power loss it may serve the tree before.");

    juce::StringArray lines { "Published " + site.getChildFile (treeName).getFullPathName()
                              + ", its envelopes valid until " + utcText (expires) };

    for (const auto& package : published)
        lines.add ("  " + package.file.getFileName() + " " + package.sha256);

    lines.add ("  roots " + juce::String (roots.begin()->first) + " to " + juce::String (roots.rbegin()->first));

    if (rootWarning.isNotEmpty())
        lines.add (rootWarning);

    return lines.joinIntoString ("\n");
}
} // namespace nv::vendor
