#include "release/KeptRoots.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <map>

namespace nv
{
juce::File storedRootFile (const juce::File& stateFolder)
{
    return stateFolder.getChildFile ("trusted-root.json");
}

juce::File storedRootFile (const juce::File& stateFolder, int version)
{
    return stateFolder.getChildFile ("roots/" + juce::String (version) + ".json");
}

juce::String unreadableKeysMessage (const juce::File& file)
{
    return "Cannot read the release keys this installer trusts: " + file.getFullPathName();
}

namespace
{
/** The version a kept root's file name gives, or 0 for a name that is no kept root's. */
int versionOfName (const juce::String& name)
{
    if (! name.endsWith (".json"))
        return 0;

    const auto digits = name.dropLastCharacters (5);
    return digits.isNotEmpty() && digits.containsOnly ("0123456789") && digits.length() <= 9
                   && ! digits.startsWithChar ('0')
               ? digits.getIntValue()
               : 0;
}

/** What stands at each kept root's name in the roots folder, by version. */
std::map<int, platform::EntryKind> keptEntries (const juce::File& stateFolder)
{
    std::map<int, platform::EntryKind> kept;
    const auto folder = stateFolder.getChildFile ("roots");

    rejectLinkedDestination (folder);

    if (! folder.isDirectory())
        return kept;

    const auto listing = platform::listFolder (folder);
    requireThat (listing.error.isEmpty(), unreadableKeysMessage (folder));

    for (const auto& entry : listing.entries)
        if (const auto version = versionOfName (entry.name); version > 0)
        {
            if (entry.kind == platform::EntryKind::other)
                rejectLinkedDestination (listing.fileOf (entry));

            kept[version] = entry.kind;
        }

    return kept;
}

/** The root kept in the file when it follows from the one before it. */
std::optional<TrustRoot> followingRoot (const TrustRoot& previous, const juce::File& file)
{
    const auto text = readStateFile (file, maxRootBytes);

    if (! text.has_value())
        return std::nullopt;

    try
    {
        return acceptNextRoot (previous, *text);
    }
    catch (const Failure&)
    {
        return std::nullopt;
    }
}

/** The root document in the file of earlier installers, its signatures unchecked; nothing when it
    cannot be read as one. */
std::optional<TrustRoot> legacyDocument (const juce::File& file)
{
    const auto text = readStateFile (file, maxRootBytes);

    if (! text.has_value())
        return std::nullopt;

    try
    {
        return readRootDocument (*text);
    }
    catch (const Failure&)
    {
        return std::nullopt;
    }
}

/** Whether a threshold of the earlier root's keys and of the later root's own signed the later
    root. Earlier installers kept their newest root alone, so the roots between are not there to
    check; whoever holds a threshold of the earlier root's keys could sign each of them anyway. */
bool followsAcross (const TrustRoot& earlier, const TrustRoot& later)
{
    return later.version > earlier.version && countRootSignatures (later, earlier.rootKeys) >= earlier.threshold
           && countRootSignatures (later, later.rootKeys) >= later.threshold;
}
} // namespace

KeptChain readKeptChain (const juce::File& stateFolder, const TrustRoot& builtIn)
{
    const auto kept = keptEntries (stateFolder);
    const auto legacyFile = storedRootFile (stateFolder);
    rejectLinkedDestination (legacyFile);
    const auto hasLegacy = legacyFile.existsAsFile();
    const auto legacy = hasLegacy ? legacyDocument (legacyFile) : std::nullopt;

    auto root = builtIn;

    for (;;)
    {
        if (const auto next = kept.find (root.version + 1); next != kept.end())
        {
            auto following = next->second == platform::EntryKind::file
                                 ? followingRoot (root, storedRootFile (stateFolder, next->first))
                                 : std::nullopt;

            if (! following.has_value())
                break;

            root = std::move (*following);
        }
        else if (legacy.has_value() && followsAcross (root, *legacy))
        {
            root = *legacy;
        }
        else
        {
            break;
        }
    }

    KeptChain chain { std::move (root), std::nullopt, 0, hasLegacy && ! legacy.has_value(), 0 };
    const auto newest = chain.newest.version;
    const auto beyond = kept.upper_bound (newest);
    const auto legacyBeyond = hasLegacy && (! legacy.has_value() || legacy->version > newest);

    if (beyond != kept.end())
        chain.highestKept = kept.rbegin()->first;

    if (legacyBeyond && legacy.has_value())
        chain.highestKept = std::max (chain.highestKept, legacy->version);

    if (beyond != kept.end() && beyond->first == newest + 1)
        chain.broken = storedRootFile (stateFolder, beyond->first);
    else if (legacyBeyond)
        chain.broken = legacyFile;
    else if (beyond != kept.end())
        chain.broken = storedRootFile (stateFolder, beyond->first);

    if (chain.broken.has_value())
        chain.mustReach = std::max (chain.highestKept, chain.unreadableLegacy ? builtIn.version + 1 : 0);

    return chain;
}
} // namespace nv
