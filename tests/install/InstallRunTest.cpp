#include "fixtures/FailureOf.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "install/InstallRun.h"
#include "release/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
struct CancelCase
{
    const char* name;
    /** The step whose first measure asks the install to stop. */
    nv::InstallStep askedIn;
    bool requestAccepted;
    const char* outcome;
};

std::ostream& operator<< (std::ostream& out, const CancelCase& row)
{
    return out << row.name;
}

class InstallCancel : public testing::TestWithParam<CancelCase>
{
};

TEST_P (InstallCancel, StopsBeforeTheCommitAndNeverDuringIt)
{
    const auto& row = GetParam();
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    // Several 64 KiB reads, so that the download reports before its end.
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", 400000);
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    const auto release = nv::fetchLatestRelease ("Free");
    nv::Cancellation cancellation;
    std::optional<bool> accepted;
    juce::String outcome;

    try
    {
        outcome = nv::runInstall (
            release,
            [&] (const nv::Progress& report)
            {
                if (report.measure.has_value() && report.measure->step == row.askedIn && ! accepted.has_value())
                    accepted = cancellation.request();
            },
            cancellation);
    }
    catch (const nv::Failure& failure)
    {
        outcome = juce::String::fromUTF8 (failure.what());
    }

    EXPECT_EQ (accepted, std::optional<bool> (row.requestAccepted));
    EXPECT_EQ (outcome, row.outcome);

    const auto installed =
        row.requestAccepted ? juce::StringArray() : juce::StringArray { "Rovenna.vst3", "Tessary Free.vst3" };
    juce::StringArray found;

    for (const auto& entry :
         common.get().getChildFile ("VST3").findChildFiles (juce::File::findFilesAndDirectories, false))
        found.add (entry.getFileName());

    found.sort (false);
    EXPECT_EQ (found, installed);

    const auto receipt = common.stateFolder().getChildFile ("free-release.json");
    EXPECT_EQ (receipt.existsAsFile(), ! row.requestAccepted);
    EXPECT_EQ (common.stateFolder().findChildFiles (juce::File::findDirectories, false).size(), 0)
        << "no staging folder stays";
}

INSTANTIATE_TEST_SUITE_P (
    Table, InstallCancel,
    testing::Values (CancelCase { "inTheDownload", nv::InstallStep::download, true, "Cancelled. Nothing was changed." },
                     CancelCase { "inTheStaging", nv::InstallStep::staging, true, "Cancelled. Nothing was changed." },
                     CancelCase { "inTheCommit", nv::InstallStep::commit, false,
                                  "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." }),
    [] (const auto& info) { return info.param.name; });
} // namespace
