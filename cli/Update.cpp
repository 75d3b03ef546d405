#include "Update.h"

#include "JsonReport.h"
#include "install/ChannelChoice.h"
#include "install/StartupRecovery.h"
#include "release/EditionRules.h"
#include "release/ReleaseStatus.h"

namespace nv::cli
{
namespace
{
/** A failure that needs a person over one that may pass later, and either over none. */
int worseOf (int code, int other)
{
    const auto rank = [] (int c) { return c == 0 ? 0 : (c == exitCodeOf (Failure::Kind::later) ? 1 : 2); };
    return rank (other) > rank (code) ? other : code;
}
} // namespace

int update (const Run& run)
{
    const auto& installation = run.installation;
    auto& output = run.output;
    juce::StringArray editions;

    for (const char* edition : editionNames)
        if (hasReceipt (installation, edition))
            editions.add (edition);

    run.report["editions"] = nlohmann::json::array();

    if (editions.isEmpty())
    {
        output ("Nothing is installed by this installer.");
        return 0;
    }

    output ("Checking running audio apps...");
    const auto recovered = recoverAtStart (installation, output.callback());
    juce::StringArray updated;
    int worst = 0;

    for (const auto& edition : editions)
    {
        const auto receipt = readReceipt (installation, edition);

        try
        {
            if (receipt.version.isEmpty())
                throw Failure (receiptLine (edition, receipt) + "\nRepair it: norvane-installer-cli install " + edition
                               + " --repair");

            auto outcome = bringUpToDate (run, edition, channelChosenBy (installation, edition), false);

            if (! outcome["upToDate"].get<bool>())
                updated.add (edition + " to " + juce::String (outcome["version"].get<std::string>()));

            run.report["editions"].push_back (outcome);
        }
        catch (const Failure& failure)
        {
            if (failure.kind == Failure::Kind::cancelled)
            {
                if (updated.isEmpty())
                    throw cancelledAfter (recovered);

                throw Cancelled ("Cancelled after updating " + updated.joinIntoString (" and ")
                                 + ". Nothing else was changed.");
            }

            output.failure (failure);
            run.report["editions"].push_back (
                { { "edition", edition.toStdString() }, { "failure", failureJson (failure) } });
            worst = worseOf (worst, exitCodeOf (failure.kind));
        }
    }

    return worst;
}
} // namespace nv::cli
