#include "JsonReport.h"

#include "base/Catalogue.h"
#include "install/FailureAdvice.h"
#include "install/KeptRelease.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/TrustChain.h"
#include "transaction/BundleOrigins.h"
#include "transaction/Recovery.h"

namespace nv::cli
{
namespace
{
const char* kindName (Failure::Kind kind)
{
    switch (kind)
    {
    case Failure::Kind::later:
        return "later";
    case Failure::Kind::cancelled:
        return "cancelled";
    case Failure::Kind::refused:
        break;
    }

    return "refused";
}

// A script decides on these names: each reason has its own, and a new reason needs one.
const char* reasonName (Failure::Reason reason)
{
    switch (reason)
    {
    case Failure::Reason::downloadInterrupted:
        return "downloadInterrupted";
    case Failure::Reason::packageNotSigned:
        return "packageNotSigned";
    case Failure::Reason::releaseChanged:
        return "releaseChanged";
    case Failure::Reason::partNotAnswered:
        return "partNotAnswered";
    case Failure::Reason::notWritten:
        return "notWritten";
    case Failure::Reason::audioAppsRunning:
        return "audioAppsRunning";
    case Failure::Reason::sharedPluginNewer:
        return "sharedPluginNewer";
    case Failure::Reason::newerInstalled:
        return "newerInstalled";
    case Failure::Reason::anotherInstallation:
        return "anotherInstallation";
    case Failure::Reason::serviceStatus:
        return "serviceStatus";
    case Failure::Reason::unreadableAnswer:
        return "unreadableAnswer";
    case Failure::Reason::releaseNotProven:
        return "releaseNotProven";
    case Failure::Reason::other:
        break;
    }

    return "other";
}

/** What reading gives, or {"unreadable": why}. */
template <typename Reading>
nlohmann::json orWhy (Reading reading)
{
    try
    {
        return reading();
    }
    catch (const std::exception& failure)
    {
        return { { "unreadable", failure.what() } };
    }
}

nlohmann::json editionJson (const Installation& installation, const juce::String& edition)
{
    const auto receipt = readReceipt (installation, edition);
    nlohmann::json reading = nullptr;

    if (receipt.version.isNotEmpty())
        reading = { { "counts", true }, { "version", text (receipt.version) }, { "key", text (receipt.signingKey) } };
    else if (receipt.distrust.isNotEmpty())
        reading = { { "counts", false }, { "why", text (receipt.distrust) } };

    const auto kept = keptPreviousRelease (installation, edition);

    return { { "edition", text (edition) },
             { "installed", receipt.version.isNotEmpty() ? text (receipt.version) : nlohmann::json() },
             { "receipt", reading },
             { "goBackTo", kept.has_value() ? nlohmann::json { { "version", text (kept->release.version) },
                                                               { "bytes", kept->bytes } }
                                            : nlohmann::json() } };
}
nlohmann::json bundlesJson (const Installation& installation)
{
    const auto origins = readBundleOrigins (installation.stateFolder);
    auto bundles = nlohmann::json::array();

    for (const auto& [format, folder] : installation.pluginRoots)
        for (const auto& bundle : bundleNamesOf (format))
            if (folder.getChildFile (bundle).isDirectory())
            {
                const auto origin = originOf (origins, format, bundle);
                bundles.push_back (
                    { { "format", text (format) },
                      { "bundle", text (bundle) },
                      { "from", origin.has_value() ? nlohmann::json { { "edition", text (origin->edition) },
                                                                      { "version", text (origin->version) } }
                                                   : nlohmann::json() } });
            }

    return bundles;
}
} // namespace

nlohmann::json text (const juce::String& value)
{
    return value.toStdString();
}

nlohmann::json installationJson (const Installation& installation)
{
    auto folders = nlohmann::json::object();

    for (const auto& [format, folder] : installation.pluginRoots)
        folders[format.toStdString()] = text (folder.getFullPathName());

    auto editions = nlohmann::json::array();

    for (const char* edition : editionNames)
        editions.push_back (orWhy ([&] { return editionJson (installation, edition); }));

    return { { "pluginFolders", folders },
             { "service", text (installation.service.origin) },
             { "releaseKeys", orWhy (
                                  [&]
                                  {
                                      const auto root = currentTrustRoot (installation);
                                      return nlohmann::json { { "root", root.version },
                                                              { "expired", hasExpired (root, installation.now()) } };
                                  }) },
             { "editions", editions },
             { "bundles", orWhy ([&] { return bundlesJson (installation); }) },
             { "interruptedInstall",
               orWhy ([&] { return nlohmann::json (hasInterruptedInstall (installation.stateFolder)); }) } };
}

nlohmann::json releaseJson (const Release& release)
{
    return { { "edition", text (release.edition) },
             { "version", text (release.version) },
             { "channel", release.choice.channel == ReleaseChannel::beta ? "beta" : "stable" },
             { "signingKey", text (release.signingKey) },
             { "rootVersion", release.rootVersion },
             { "notes", text (releaseNotesOf (release)) } };
}

nlohmann::json failureJson (const Failure& failure)
{
    return { { "kind", kindName (failure.kind) },
             { "reason", reasonName (failure.reason) },
             { "message", failure.what() },
             { "advice", whatToDoAbout (failure).toStdString() } };
}
} // namespace nv::cli
