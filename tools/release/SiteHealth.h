#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nv::vendor
{
/** The site's freshness file, beside its trees (never in one), which the web server serves for
    a monitor: when publish last ran, what the live tree answers and until when, and what the run
    could not do. */
constexpr const char* siteHealthFile = "health.json";

/** How the names of the freshness file's drafts begin: each is written whole beside it, then
    renamed over it. A draft that a stopped publish left is stale. */
constexpr const char* siteHealthDraftPrefix = ".health-";

/** One answer file of a live tree: what an update check of the product on the platform gets. */
struct LiveEnvelope
{
    juce::String product, platform, channel, version;
    juce::int64 expires = 0;
};

/** What a site's live tree answers, as its own files say. */
struct LiveTreeState
{
    /** When the tree was switched in; nothing when no tree is live, or its index does not say. */
    std::optional<juce::int64> published;
    std::vector<LiveEnvelope> envelopes;
    /** The version and expiry of its newest root; nothing when no tree is live. */
    std::optional<std::pair<int, juce::int64>> newestRoot;
    /** A line for each of its files that could not be read. */
    juce::StringArray problems;
};

/** Reads what the live tree of the site answers: the time its index (site.json) gives it as
    "published", each envelope its index names, by the envelope's own signed payload, and the
    newest root of its roots folder. */
LiveTreeState readLiveTreeState (const juce::File& site);

/** Replaces the site's freshness file whole, through a draft beside it that is flushed, renamed
    over it and put on the disk: run and runAt, published and publishedAt where known,
    envelopes, newestRoot where there is one, and failures, in that order, each time in seconds
    since 1970 with its ISO 8601 UTC twin. Returns empty text, or why the file could not be
    written; it then holds what it held. */
juce::String writeSiteHealth (const juce::File& site, juce::int64 run, const LiveTreeState& live,
                              const juce::StringArray& failures);
} // namespace nv::vendor
