#include "transaction/BundleOrigins.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/StandardJson.h"
#include "files/DestinationSafety.h"
#include "platform/FileSystem.h"
#include "release/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nv
{
namespace
{
constexpr const char *bundlesKey = "bundles", *formatKey = "format", *bundleKey = "bundle", *editionKey = "edition",
                     *versionKey = "version";

/** Far more than the record of every bundle name of both formats takes. */
constexpr juce::int64 maxRecordBytes = 16384;

bool isWhole (const BundleOrigin& origin)
{
    return (origin.format == vst3Format.name || origin.format == audioUnitFormat.name)
           && isKnownBundleName (origin.bundle, origin.format) && isKnownEdition (origin.edition)
           && parseVersion (origin.version.toStdString()).valid;
}

juce::String recordText (const std::vector<BundleOrigin>& origins)
{
    auto bundles = nlohmann::ordered_json::array();

    for (const auto& origin : origins)
        bundles.push_back ({ { formatKey, origin.format.toStdString() },
                             { bundleKey, origin.bundle.toStdString() },
                             { editionKey, origin.edition.toStdString() },
                             { versionKey, origin.version.toStdString() } });

    const auto text = nlohmann::ordered_json { { bundlesKey, std::move (bundles) } }.dump (2);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

std::vector<BundleOrigin> readBundleOrigins (const juce::File& stateFolder)
{
    const auto record = stateFolder.getChildFile (bundleOriginsFileName);
    const auto path = record.getFullPathName();

    if (platform::isSymbolicLink (path) || platform::hasReparsePoint (path))
        return {};

    const auto text = readStateFile (record, maxRecordBytes);
    const auto json = text.has_value() ? readStandardJson (*text) : std::nullopt;
    const auto* bundles = json.has_value() ? json->getProperty (bundlesKey, {}).getArray() : nullptr;
    std::vector<BundleOrigin> origins;

    if (bundles == nullptr)
        return origins;

    for (const auto& entry : *bundles)
    {
        BundleOrigin origin { entry.getProperty (formatKey, {}).toString(),
                              entry.getProperty (bundleKey, {}).toString(),
                              entry.getProperty (editionKey, {}).toString(),
                              entry.getProperty (versionKey, {}).toString() };

        if (isWhole (origin) && ! originOf (origins, origin.format, origin.bundle).has_value())
            origins.push_back (std::move (origin));
    }

    return origins;
}

std::optional<BundleOrigin> originOf (const std::vector<BundleOrigin>& origins, const juce::String& format,
                                      const juce::String& bundle)
{
    for (const auto& origin : origins)
        if (origin.format == format && origin.bundle == bundle)
            return origin;

    return std::nullopt;
}

void requireRecordableBundleOrigins (const juce::File& stateFolder)
{
    const auto record = stateFolder.getChildFile (bundleOriginsFileName);
    rejectLinkedDestination (record);

    if (record.isDirectory())
        throw Failure ("Cannot write installer state. A folder stands where the installer records where bundles came "
                       "from: "
                       + record.getFullPathName() + ". Remove it, then try again.");
}

void recordBundleOrigins (const juce::File& stateFolder, const Journal& journal)
{
    requireRecordableBundleOrigins (stateFolder);
    auto origins = readBundleOrigins (stateFolder);

    for (const auto& entry : journal.entries)
    {
        // A bundle of the legacy subfolder is not the one of its name in the format's folder,
        // which is what the record speaks of.
        if (entry.place != BundlePlace::formatFolder)
            continue;

        origins.erase (std::remove_if (origins.begin(), origins.end(),
                                       [&] (const BundleOrigin& origin)
                                       { return origin.format == entry.format && origin.bundle == entry.bundle; }),
                       origins.end());

        BundleOrigin origin { entry.format, entry.bundle, journal.edition, journal.version };

        if (entry.action == EntryAction::replace && isWhole (origin))
            origins.push_back (std::move (origin));
    }

    // A removal takes the edition's own bundles with its receipt, even those someone else took
    // out of the plug-in folder before it.
    if (journal.version.isEmpty() && isKnownEdition (journal.edition))
        origins.erase (std::remove_if (origins.begin(), origins.end(),
                                       [&] (const BundleOrigin& origin)
                                       {
                                           const auto plugin = origin.bundle.dropLastCharacters (
                                               bundleExtension (origin.format).length());
                                           return plugin == productName (journal.edition)
                                                  || plugin == betaName (productName (journal.edition));
                                       }),
                       origins.end());

    const auto record = stateFolder.getChildFile (bundleOriginsFileName);

    // With the last bundle gone, the state folder is left as empty as before the first install.
    if (origins.empty())
        requireThat (! record.existsAsFile() || platform::deleteTree (record), "Cannot write installer state.");
    else
        writeStateFile (record, recordText (origins));
}
} // namespace nv
