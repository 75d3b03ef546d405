#include "service/RootWalk.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "platform/FileSystem.h"
#include "release/TrustChain.h"
#include "service/ServiceClient.h"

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

/** Keeps the root durably in its own file of the state folder. */
void keepRoot (const juce::File& stateFolder, const TrustRoot& root)
{
    const auto file = storedRootFile (stateFolder, root.version);
    createUnlinkedFolder (stateFolder, "Cannot create installer folder.");
    createUnlinkedFolder (file.getParentDirectory(), "Cannot create installer folder.");

    // The installer never makes a folder there, so what it holds is not the installer's to
    // delete, nor to move aside: it may be someone's, or a sign for support of who else writes
    // here. The check names it instead of failing as any write does.
    if (file.isDirectory())
        throw Failure ("Cannot write installer state. A folder stands where root " + juce::String (root.version)
                       + " is kept: " + file.getFullPathName()
                       + ". Nothing can be installed until support removes it; uninstall still works.");

    writeStateFile (file, root.document);
}

/** What a walk that cannot get past what is broken fails with: which file, that the service
    no longer offers the root the machine kept, and what support does. */
juce::String notOfferedMessage (const KeptChain& held)
{
    const auto newest = juce::String (held.newest.version);
    const auto kept =
        held.highestKept > held.newest.version
            ? ". This computer kept root " + juce::String (held.highestKept)
                  + ", but the release service offers no root after root " + newest
            : ". That file held a root newer than root " + newest + ", but the release service offers none";
    return unreadableKeysMessage (*held.broken) + kept
           + ": it may have gone back to older keys. Nothing can be installed until support restores or removes that "
             "file; uninstall still works.";
}

/** The root a walk ends with once the service has no root after the newest one held. */
TrustRoot endOfWalk (const juce::File& stateFolder, KeptChain held)
{
    if (held.broken.has_value() && held.newest.version < held.mustReach)
        throw Failure (notOfferedMessage (held));

    // The walk has reached what a fresh installer trusts, and no installer can read that file
    // again: left there, it would stop every check for good.
    if (held.unreadableLegacy)
        requireThat (platform::deleteTree (storedRootFile (stateFolder)), "Cannot write installer state.");

    return std::move (held.newest);
}
} // namespace

TrustRoot updateTrustRoot (const Installation& installation, const Cancellation& cancellation)
{
    const auto builtIn = builtInRoot (installation);

    if (builtIn.version == 0)
        return builtIn;

    // What is kept beyond the chain and does not follow from it is walked to again from the
    // chain's newest root: nothing is trusted until the walk has got past it.
    auto root = readKeptChain (installation.stateFolder, builtIn).newest;

    for (int step = 0;; ++step)
    {
        const auto version = root.version + 1;
        const auto answer = fetchPublished ({ installation.service, cancellation, {} },
                                            { rootAddress (installation, version), HttpMethod::get, answerByteLimit,
                                              timeoutMs, deadlineMs });

        if (! answer.has_value())
        {
            // What another check kept meanwhile may be newer than this walk reached.
            auto held = readKeptChain (installation.stateFolder, builtIn);

            if (held.newest.version > root.version)
            {
                root = std::move (held.newest);
                continue;
            }

            return endOfWalk (installation.stateFolder, std::move (held));
        }

        // The next check goes on from the last root stored.
        requireThat (step < maxRootsPerWalk,
                     "Release keys not updated: the service offers more than 32 new roots at once.",
                     Failure::Kind::later);
        auto next = acceptNextRoot (root, textOfRootAnswer (*answer, version));

        // Another installer may have walked further meanwhile. Each root is kept in a file of its
        // own, so one that stores an older root late never hides a newer one.
        if (auto held = readKeptChain (installation.stateFolder, builtIn); held.newest.version >= next.version)
        {
            root = std::move (held.newest);
            continue;
        }

        keepRoot (installation.stateFolder, next);
        root = std::move (next);
    }
}
} // namespace nv
