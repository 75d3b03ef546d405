#pragma once

#include "release/TrustRoot.h"

#include <optional>

namespace nv
{
/** The state folder's file in which installers before roots were kept one a file held the newest
    root they accepted. */
juce::File storedRootFile (const juce::File& stateFolder);

/** The state folder's file that keeps the root of that version once the installation accepted
    it: "roots/" + version + ".json". */
juce::File storedRootFile (const juce::File& stateFolder, int version);

/** What the state folder keeps of the chain of roots, as far as it follows from the built-in
    root: a kept file counts for what the chain below it vouches for, never for its own
    signatures. */
struct KeptChain
{
    /** The newest root that follows from the built-in one: each kept root N+1 as acceptNextRoot
        accepts it from root N and, where no root N+1 is kept, the root in the file of earlier
        installers when it is newer than root N and signed by a threshold of root N's keys and a
        threshold of its own. Expiry plays no part: a kept root that has since expired is still
        the root held. */
    TrustRoot newest;

    /** The first of what is kept beyond newest and does not follow from it: the kept root after
        newest (damaged, or put there by someone else), the file of earlier installers when its
        root is newer than newest or cannot be read, or else the kept root after a version that
        is missing. Nothing when all that is kept follows. */
    std::optional<juce::File> broken;

    /** The highest version kept beyond newest, by the names of the kept files and the version
        the file of earlier installers states; 0 when nothing is kept beyond it. */
    int highestKept = 0;

    /** Whether the file of earlier installers is there but no root version can be read in it. */
    bool unreadableLegacy = false;

    /** The version a walk from newest must reach before what is broken is left behind:
        highestKept, and while the file of earlier installers cannot be read, at least the root
        after the built-in one. That file held a root newer than the one its installer was built
        with, whose version is lost; the walk then trusts what a fresh installer trusts, but never
        the built-in root alone, whose keys later roots may have dropped. 0 when nothing is
        broken. */
    int mustReach = 0;
};

/** Reads what the state folder keeps against the built-in root, without asking the service.
    Reads only. A folder at a kept root's name is a kept root that does not follow. As every
    state file does, refuses a link at the roots folder, at a kept root's name or at the file of
    earlier installers ("A destination contains a symbolic link: " + its path, or the junction's
    message of rejectLinkedDestination), never reading through it; throws unreadableKeysMessage of
    the roots folder when it cannot be listed. */
KeptChain readKeptChain (const juce::File& stateFolder, const TrustRoot& builtIn);

/** "Cannot read the release keys this installer trusts: " + the file's path: what refuses to
    trust keys while that file is kept and does not follow. */
juce::String unreadableKeysMessage (const juce::File& file);
} // namespace nv
