/*
 * Gathers what a site's live tree answers and writes it, with a run's failures, as JSON for a
 * monitor. readLiveTreeState resolves the live link once, then reads the index, the envelopes it
 * names for both channels, and the newest root from that one tree. A file it cannot read becomes a
 * line in problems, and the rest is still read. writeSiteHealth does not write those problems
 * itself: a caller that wants them in the file must add them to the failures it passes.
 */
#include "SiteHealth.h"

#include "SiteFiles.h"

#include "SitePublishing.h"
#include "base/Catalogue.h"
#include "base/Failure.h"
#include "platform/FileSystem.h"
#include "release/TrustRoot.h"

#include <unistd.h>

#include <climits>
#include <ctime>
#include <regex>

namespace nv::vendor
{
namespace
{
/** The tree the site's live link names, resolved once: a publish may switch it meanwhile. */
std::optional<juce::File> liveTreeOf (const juce::File& site)
{
    char target[PATH_MAX];
    const auto link = site.getChildFile (liveTreeLink).getFullPathName();
    // readlink adds no terminating null, so the length it returns is what bounds the text below.
    const auto length = readlink (link.toRawUTF8(), target, sizeof (target) - 1);

    // Covers a missing link as well as a name that is not a link.
    if (length <= 0)
        return std::nullopt;

    // A relative target is taken from the site folder: a link to tree-5 gives the site's own
    // tree-5.
    return site.getChildFile (juce::String::fromUTF8 (target, (int) length));
}

juce::String utcSeconds (juce::int64 seconds)
{
    const auto time = (std::time_t) seconds;
    std::tm parts {};
    char text[32];

    // 0 gives 1970-01-01T00:00:00Z, 20 characters, which fits the buffer. A time whose year the
    // calendar type cannot hold gives empty text.
    if (gmtime_r (&time, &parts) == nullptr || std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return {};

    return text;
}

bool isInteger (const juce::var& value)
{
    // The JSON parser gives an int for a number that fits 32 bits and an int64 for a larger one,
    // such as 4102444800, so both must pass. Text, fractions and missing members do not.
    return value.isInt() || value.isInt64();
}

/** The envelope the index names for the channel, by its signed payload. */
std::optional<LiveEnvelope> envelopeAt (const juce::File& file, const juce::String& channel)
{
    // The payload is JSON inside a JSON string, hence two parses. A missing or damaged file gives
    // an empty value at either step, and the test below catches it.
    const auto payload = juce::JSON::parse (juce::JSON::parse (file.loadFileAsString())["payload"].toString());
    const auto version = payload["version"].toString();

    if (! payload.isObject() || version.isEmpty() || ! isInteger (payload["expires"]))
        return std::nullopt;

    // The channel comes from the caller, as the index files it; the other fields come from the
    // signed text.
    return LiveEnvelope { payload["product"].toString(), payload["platform"].toString(), channel, version,
                          (juce::int64) payload["expires"] };
}

void readEnvelopes (const juce::File& tree, const juce::var& releases, const juce::String& channel,
                    LiveTreeState& state)
{
    auto* products = releases.getDynamicObject();

    // A channel without offers is no problem. An index that could not be read ends here too, as
    // its caller has already told that.
    if (products == nullptr)
        return;

    // The index nests product, then platform, then an entry whose "envelope" is a path within the
    // tree.
    for (const auto& product : products->getProperties())
        if (auto* platforms = product.value.getDynamicObject())
            for (const auto& platform : platforms->getProperties())
            {
                const auto file = tree.getChildFile (platform.value["envelope"].toString());

                if (const auto envelope = envelopeAt (file, channel))
                    state.envelopes.push_back (*envelope);
                else
                    state.problems.add ("Cannot read the envelope " + file.getFullPathName() + " of the live tree.");
            }
}

void readNewestRoot (const juce::File& tree, LiveTreeState& state)
{
    // At most nine digits, so that the number fits an int, and no leading zero, so that each
    // version has one name.
    static const std::regex rootName ("[1-9][0-9]{0,8}\\.json");
    const auto listing = platform::listFolder (tree.getChildFile ("roots"));
    int newest = 0;

    for (const auto& entry : listing.entries)
        if (std::regex_match (entry.name.toStdString(), rootName))
            newest = std::max (newest, entry.name.getIntValue());

    const auto file = listing.folder.getChildFile (juce::String (newest) + ".json");

    try
    {
        // Inside the try so that an unreadable folder, a folder without roots and a malformed
        // document all end as one problem line. With no root found, newest is 0 and the throw
        // comes before 0.json would be read.
        requireThat (listing.error.isEmpty() && newest > 0, "No root.");
        const auto root = readRootDocument (file.loadFileAsString());
        state.newestRoot = std::pair (root.version, root.expires);
    }
    catch (const Failure& failure)
    {
        state.problems.add ("Cannot read the newest root of the live tree in " + listing.folder.getFullPathName() + ": "
                            + failure.what());
    }
}

juce::var healthOf (juce::int64 run, const LiveTreeState& live, const juce::StringArray& failures)
{
    auto health = std::make_unique<juce::DynamicObject>();
    // Writes each time twice: "expires" in seconds and "expiresAt" as text, so the two cannot
    // disagree.
    const auto setTime = [] (juce::DynamicObject& object, const char* name, juce::int64 seconds)
    {
        object.setProperty (name, seconds);
        object.setProperty (juce::String (name) + "At", utcSeconds (seconds));
    };

    setTime (*health, "run", run);

    // An unknown time is left out rather than written as 0, which would read as 1970.
    if (live.published)
        setTime (*health, "published", *live.published);

    juce::Array<juce::var> envelopes;

    for (const auto& envelope : live.envelopes)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("product", envelope.product);
        entry->setProperty ("platform", envelope.platform);
        entry->setProperty ("channel", envelope.channel);
        entry->setProperty ("version", envelope.version);
        setTime (*entry, "expires", envelope.expires);
        envelopes.add (entry.release());
    }

    // Written even when empty, as the failures are, so a reader finds both lists in each file.
    health->setProperty ("envelopes", envelopes);

    if (live.newestRoot)
    {
        auto root = std::make_unique<juce::DynamicObject>();
        root->setProperty ("version", live.newestRoot->first);
        setTime (*root, "expires", live.newestRoot->second);
        health->setProperty ("newestRoot", root.release());
    }

    juce::Array<juce::var> lines;

    for (const auto& failure : failures)
        lines.add (failure);

    health->setProperty ("failures", lines);
    return health.release();
}
} // namespace

LiveTreeState readLiveTreeState (const juce::File& site)
{
    LiveTreeState state;
    const auto tree = liveTreeOf (site);

    // A site without a live tree, as before its first publish, gives an empty state and no
    // problem.
    if (! tree)
        return state;

    const auto indexFile = tree->getChildFile (siteIndexFile);
    const auto index = juce::JSON::parse (indexFile.loadFileAsString());

    // An index that reads well but gives no whole number as "published" leaves the time unset
    // without a problem line.
    if (! index.isObject())
        state.problems.add ("Cannot read the index " + indexFile.getFullPathName() + " of the live tree.");
    else if (isInteger (index["published"]))
        state.published = (juce::int64) index["published"];

    // Reached even when the index could not be read: looking up a member of an empty value gives
    // another empty value, so no envelopes are found and the newest root is still read.
    readEnvelopes (*tree, index["releases"], "stable", state);
    readEnvelopes (*tree, index["channels"]["beta"], "beta", state);
    readNewestRoot (*tree, state);
    return state;
}

juce::String writeSiteHealth (const juce::File& site, juce::int64 run, const LiveTreeState& live,
                              const juce::StringArray& failures)
{
    const auto file = site.getChildFile (siteHealthFile);
    auto failure = replaceSiteFile (site, siteHealthFile, siteHealthDraftPrefix,
                                    juce::JSON::toString (healthOf (run, live, failures)) + "\n");

    // Flushing the folder is what puts the rename on the disk; the draft's own flush covered only
    // its contents.
    if (failure.isEmpty() && ! platform::syncToDisk (site))
        failure = "it cannot be flushed to the disk";

    if (failure.isNotEmpty())
        return "Cannot write " + file.getFullPathName() + ": " + failure + ".";

    return {};
}
} // namespace nv::vendor
