#include "release/TrustChain.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "release/ServiceTransport.h"

#include <algorithm>
#include <vector>

namespace nv
{
namespace
{
constexpr int timeoutMs = 20000;
constexpr int deadlineMs = 60000;

/** Twice the largest root: an answer up to this size is read whole, so that a root too large is
    refused by name; anything larger is cut off while it arrives. */
constexpr juce::int64 answerByteLimit = 2 * (juce::int64) maxRootBytes;

juce::URL rootAddress (const Installation& installation, int version)
{
    return juce::URL (installation.service.origin + "/api/tessary/roots/" + juce::String (version) + ".json");
}

juce::String textOfRootAnswer (const juce::MemoryBlock& answer, int version)
{
    const auto text = textOfAnswer (answer);
    requireThat (text.has_value(),
                 "Release keys not updated: root " + juce::String (version) + " is not a valid root document.");
    return *text;
}
} // namespace

juce::File storedRootFile (const juce::File& stateFolder)
{
    return stateFolder.getChildFile ("trusted-root.json");
}

juce::File storedRootFile (const juce::File& stateFolder, int version)
{
    return stateFolder.getChildFile ("roots/" + juce::String (version) + ".json");
}

namespace
{
/** The versions of the roots kept in the state folder's "roots" folder, newest first, by their
    names alone. */
std::vector<int> keptRootVersions (const juce::File& stateFolder)
{
    std::vector<int> versions;
    const auto folder = stateFolder.getChildFile ("roots");

    if (! folder.isDirectory())
        return versions;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.json", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileNameWithoutExtension();

        if (name.containsOnly ("0123456789") && name.length() <= 9 && ! name.startsWithChar ('0'))
            versions.push_back (name.getIntValue());
    }

    std::sort (versions.rbegin(), versions.rend());
    return versions;
}

/** The stored root in the file, which must read whole as a root of that version (any, for the
    file of installers before roots were kept one a file) signed by its own keys. */
TrustRoot storedRootIn (const juce::File& file, int version)
{
    const auto unreadable = "Cannot read the release keys this installer trusts: " + file.getFullPathName();
    const auto text = readStateFile (file, maxRootBytes);
    requireThat (text.has_value(), unreadable);

    try
    {
        auto root = readSelfSignedRoot (*text);

        if (version == 0 || root.version == version)
            return root;
    }
    catch (const Failure&)
    {}

    throw Failure (unreadable);
}

/** Whether the file reads as storedRootIn reads it. */
bool readsAsRoot (const juce::File& file, int version)
{
    try
    {
        storedRootIn (file, version);
        return true;
    }
    catch (const Failure&)
    {
        return false;
    }
}

/** The newest of the roots stored and the built-in one, the kept roots from below versions
    alone when one is given; throws as currentTrustRoot says. */
TrustRoot newestStoredRoot (const Installation& installation, TrustRoot root, int below)
{
    const auto& stateFolder = installation.stateFolder;

    if (const auto legacy = storedRootFile (stateFolder); legacy.existsAsFile() && below == 0)
        if (auto stored = storedRootIn (legacy, 0); stored.version > root.version)
            root = std::move (stored);

    for (const auto version : keptRootVersions (stateFolder))
        if (version > root.version && (below == 0 || version < below))
            return storedRootIn (storedRootFile (stateFolder, version), version);

    return root;
}
} // namespace

TrustRoot builtInRoot (const Installation& installation)
{
    if (installation.trustedRoot.isEmpty())
        return singleKeyRoot (installation.releasePublicKey);

    return readSelfSignedRoot (installation.trustedRoot);
}

TrustRoot currentTrustRoot (const Installation& installation)
{
    auto root = builtInRoot (installation);

    if (root.version == 0)
        return root;

    // Going back to an older root would trust again every key a later root dropped: a newest
    // root that cannot be read stops everything that trusts keys instead.
    return newestStoredRoot (installation, std::move (root), 0);
}

TrustRoot updateTrustRoot (const Installation& installation, const Cancellation& cancellation)
{
    auto root = builtInRoot (installation);

    if (root.version == 0)
        return root;

    // A newest kept root that cannot be read is walked to again from the newest one below it
    // that can: nothing is trusted until the walk has reached its version.
    const auto kept = keptRootVersions (installation.stateFolder);
    const auto mustReach =
        ! kept.empty() && kept.front() > root.version
                && ! readsAsRoot (storedRootFile (installation.stateFolder, kept.front()), kept.front())
            ? kept.front()
            : 0;
    root =
        mustReach > 0 ? newestStoredRoot (installation, std::move (root), mustReach) : currentTrustRoot (installation);

    for (int step = 0;; ++step)
    {
        const auto version = root.version + 1;
        const auto answer =
            fetchPublished (rootAddress (installation, version), installation.service.trustedAuthorities,
                            answerByteLimit, timeoutMs, deadlineMs, cancellation);

        if (! answer.has_value())
        {
            // What another check kept meanwhile may be newer than this walk reached.
            auto held = currentTrustRoot (installation);
            return held.version > root.version ? held : root;
        }

        // The next check goes on from the last root stored.
        requireThat (step < maxRootsPerWalk,
                     "Release keys not updated: the service offers more than 32 new roots at once.",
                     Failure::Kind::later);
        auto next = acceptNextRoot (root, textOfRootAnswer (*answer, version));

        // Another installer may have walked further meanwhile. Each root is kept in a file of its
        // own, so one that stores an older root late never hides a newer one.
        if (next.version > mustReach)
            if (auto held = currentTrustRoot (installation); held.version >= next.version)
            {
                root = std::move (held);
                continue;
            }

        const auto kept = storedRootFile (installation.stateFolder, next.version);
        createUnlinkedFolder (installation.stateFolder, "Cannot create installer folder.");
        createUnlinkedFolder (kept.getParentDirectory(), "Cannot create installer folder.");
        writeStateFile (kept, next.document);
        root = std::move (next);
    }
}
} // namespace nv
