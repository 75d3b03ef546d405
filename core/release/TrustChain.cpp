#include "release/TrustChain.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "release/ServiceTransport.h"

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

    const auto stored = storedRootFile (installation.stateFolder);

    if (! stored.existsAsFile())
        return root;

    // Going back to the built-in root would trust again every key a later root dropped: a root
    // that cannot be read stops everything that trusts keys instead.
    const auto text = readStateFile (stored, maxRootBytes);
    requireThat (text.has_value(), "Cannot read the release keys this installer trusts: " + stored.getFullPathName());

    try
    {
        const auto newer = readSelfSignedRoot (*text);
        return newer.version > root.version ? newer : root;
    }
    catch (const Failure&)
    {
        throw Failure ("Cannot read the release keys this installer trusts: " + stored.getFullPathName());
    }
}

TrustRoot updateTrustRoot (const Installation& installation, const Cancellation& cancellation)
{
    auto root = currentTrustRoot (installation);

    if (root.version == 0)
        return root;

    for (int step = 0;; ++step)
    {
        const auto version = root.version + 1;
        const auto answer =
            fetchPublished (rootAddress (installation, version), installation.service.trustedAuthorities,
                            answerByteLimit, timeoutMs, deadlineMs, cancellation);

        if (! answer.has_value())
            return root;

        // The next check goes on from the last root stored.
        requireThat (step < maxRootsPerWalk,
                     "Release keys not updated: the service offers more than 32 new roots at once.",
                     Failure::Kind::later);
        auto next = acceptNextRoot (root, textOfRootAnswer (*answer, version));

        // Another installer may have walked further meanwhile: the stored root never goes back.
        auto held = currentTrustRoot (installation);

        if (held.version >= next.version)
        {
            root = std::move (held);
            continue;
        }

        createUnlinkedFolder (installation.stateFolder, "Cannot create installer folder.");
        writeStateFile (storedRootFile (installation.stateFolder), next.document);
        root = std::move (next);
    }
}
} // namespace nv
