#include "fixtures/FailureOf.h"
#include "fixtures/FaultyDownloads.h"
#include "fixtures/TestMachine.h"
#include "install/InstallRun.h"
#include "install/RunOutcome.h"
#include "service/PartialDownload.h"
#include "service/UpdateCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
using Kind = nv::test::DownloadFault::Kind;

constexpr const char* installed = "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.";
constexpr const char* interrupted = "Download interrupted. Check your internet connection and try again.";

/** A fault of the table, at a point of the package given in thousandths. */
struct Fault
{
    Kind kind;
    int atPerMille = 0;
};

/** What the machine holds in its state folder before the run: nothing, what another release's
    cut download left, or a download of this release whose bytes are not the package's. */
enum class Kept
{
    nothing,
    otherRelease,
    wrongBytes
};

struct ResumeCase
{
    const char* name;
    std::vector<Fault> faults;
    Kept kept = Kept::nothing;
    /** The thousandth of the package at which the first run asks to cancel; 0: never. */
    int cancelAtPerMille = 0;
    const char* outcome;
    /** The package bytes the service sends: so many whole packages, plus or minus so many
        thousandths of one. */
    int wholePackages;
    int extraPerMille;
    /** Whether a second run follows, without faults, and installs from the thousandth of the
        package the first one kept. */
    bool secondRun = false;
    int keptPerMille = 0;
    /** Whether the service answers on loopback, through the platform's transport, rather than
        in memory. */
    bool onLoopback = false;
};

std::ostream& operator<< (std::ostream& out, const ResumeCase& row)
{
    return out << row.name;
}

class ResumedDownload : public testing::TestWithParam<ResumeCase>
{
};

/** Installs the current Free release; with cancelAt above 0, asks to cancel once the download
    holds that many bytes. Returns the outcome line or the failure, and adds the status lines. */
juce::String installFree (const nv::Installation& installation, juce::StringArray& lines, juce::int64 cancelAt = 0)
{
    nv::Cancellation cancellation;
    juce::String outcome;
    const auto failure = nv::test::failureOf (
        [&]
        {
            outcome = nv::outcomeLine (nv::runInstall (
                installation, nv::fetchLatestRelease (installation, "Free"),
                [&] (const nv::Progress& report)
                {
                    if (report.line.isNotEmpty() && ! report.measure.has_value())
                        lines.add (report.line);

                    if (cancelAt > 0 && report.measure.has_value() && report.measure->done >= cancelAt)
                        cancellation.request();
                },
                cancellation));
        });
    return failure == "no failure" ? outcome : failure;
}

bool holdsPartialDownloads (const juce::File& stateFolder)
{
    return stateFolder.findChildFiles (juce::File::findFiles, false, "download-*").size() > 0;
}

// Every row installs Free 1.4.0 from the release service through a proxy that breaks the
// downloads as the row says and counts the package bytes it sends.
TEST_P (ResumedDownload, FetchesEachByteOnceWhereTheServiceAllows)
{
    const auto& row = GetParam();
    nv::test::TestMachine machine ({ { "Free", "1.4.0", 600000 } }, row.onLoopback
                                                                        ? nv::test::TestMachine::Service::onLoopback
                                                                        : nv::test::TestMachine::Service::inMemory);
    ASSERT_TRUE (machine.isServing());
    auto installation = machine.installation;
    installation.service.downloadStallMs = 1000;

    const auto release = nv::fetchLatestRelease (installation, "Free");
    const auto size = release.signedMetadata.isNotEmpty()
                          ? (juce::int64) juce::JSON::parse (
                                juce::JSON::parse (release.signedMetadata).getProperty ("payload", {}).toString())
                                .getProperty ("size", 0)
                          : 0;
    ASSERT_GT (size, 500000);
    const auto at = [size] (int perMille) { return size * perMille / 1000; };

    std::vector<nv::test::DownloadFault> faults;

    for (const auto& fault : row.faults)
        faults.push_back ({ fault.kind, at (fault.atPerMille) });

    const auto state = installation.stateFolder;
    ASSERT_TRUE (state.createDirectory());
    const auto otherDigest = juce::String::repeatedString ("ab", 32);

    if (row.kept == Kept::otherRelease)
    {
        state.getChildFile (nv::partialDownloadName (otherDigest)).replaceWithText ("cut short");
        state.getChildFile (nv::partialRecordName (otherDigest))
            .replaceWithText ("{\"validator\": \"\\\"x\\\"\", \"bytes\": 9}");
    }

    if (row.kept == Kept::wrongBytes)
    {
        // Under the service's own validator, so that the service continues it.
        juce::MemoryBlock garbage;
        garbage.setSize ((size_t) at (500), true);
        state.getChildFile (nv::partialDownloadName (release.sha256))
            .replaceWithData (garbage.getData(), garbage.getSize());
        state.getChildFile (nv::partialRecordName (release.sha256))
            .replaceWithText ("{\"validator\": \"\\\"" + release.sha256
                              + "\\\"\", \"bytes\": " + juce::String (at (500)) + "}");
    }

    auto service = row.onLoopback ? std::make_unique<nv::test::FaultyDownloads> (installation.service.origin, faults)
                                  : std::make_unique<nv::test::FaultyDownloads> (machine.serviceHandler(), faults);
    service->serve (installation.service);

    juce::StringArray lines;
    EXPECT_EQ (installFree (installation, lines, row.cancelAtPerMille > 0 ? at (row.cancelAtPerMille) : 0), row.outcome)
        << lines.joinIntoString ("\n");
    const bool installs = juce::String (row.outcome) == installed;

    if (row.secondRun)
    {
        EXPECT_TRUE (holdsPartialDownloads (state)) << "what the first run received stays";
        EXPECT_EQ (installFree (installation, lines), installed) << lines.joinIntoString ("\n");
        EXPECT_EQ (service->rangesAsked().back(), "bytes=" + std::to_string (at (row.keptPerMille)) + "-")
            << "the second run continues where the first stopped";
    }

    std::string ranges;

    for (const auto& range : service->rangesAsked())
        ranges += "[" + range + "] ";

    EXPECT_EQ (service->packageBytesSent(), row.wholePackages * size + at (row.extraPerMille))
        << "ranges asked: " << ranges << "\n"
        << lines.joinIntoString ("\n");

    if (row.kept == Kept::otherRelease)
    {
        EXPECT_FALSE (state.getChildFile (nv::partialDownloadName (otherDigest)).exists());
        EXPECT_FALSE (state.getChildFile (nv::partialRecordName (otherDigest)).exists());
    }

    if (installs || row.secondRun)
    {
        EXPECT_FALSE (holdsPartialDownloads (state)) << "a whole download leaves nothing behind";
    }
    else
    {
        EXPECT_FALSE (machine.vst3Folder().getChildFile ("Tessary Free.vst3").exists());
    }
}

// clang-format off
const ResumeCase resumeCases[] = {
        ResumeCase { "Whole", {}, Kept::nothing, 0, installed, 1, 0 },
        ResumeCase { "CutAtTenPercent", { { Kind::cut, 100 } }, Kept::nothing, 0, installed, 1, 0 },
        ResumeCase { "CutThreeTimes", { { Kind::cut, 100 }, { Kind::cut, 500 }, { Kind::cut, 900 } }, Kept::nothing, 0,
                     installed, 1, 0 },
        ResumeCase { "CutMoreOftenThanItContinuesThenTheNextRunContinues",
                     { { Kind::cut, 200 }, { Kind::cut, 400 }, { Kind::cut, 600 }, { Kind::cut, 800 } },
                     Kept::nothing, 0, interrupted, 1, 0, true, 800 },
        ResumeCase { "Stalled", { { Kind::stall, 300 } }, Kept::nothing, 0, installed, 1, 0 },
        ResumeCase { "CancelledThenTheNextRunContinues", { { Kind::stall, 500 } }, Kept::nothing, 500,
                     "Cancelled. Nothing was changed.", 1, 0, true, 500 },
        ResumeCase { "ServiceIgnoresRanges", { { Kind::cut, 500 }, { Kind::ignoreRange } }, Kept::nothing, 0, installed,
                     1, 500 },
        ResumeCase { "ServiceIgnoresRangesAndCutsAgain", { { Kind::cut, 500 }, { Kind::cutIgnoringRange, 700 } },
                     Kept::nothing, 0, interrupted, 0, 1200 },
        ResumeCase { "ValidatorChanged", { { Kind::cutUnderAnotherValidator, 500 } }, Kept::nothing, 0, installed, 1,
                     500 },
        ResumeCase { "RangeStartsElsewhere", { { Kind::cut, 500 }, { Kind::startElsewhere } }, Kept::nothing, 0,
                     installed, 1, 500 },
        ResumeCase { "AnnouncesMoreThanItSends", { { Kind::announceMore, 1 } }, Kept::nothing, 0, installed, 1, 0 },
        ResumeCase { "PartialOfAnotherRelease", {}, Kept::otherRelease, 0, installed, 1, 0 },
        ResumeCase { "PartialWithWrongBytes", {}, Kept::wrongBytes, 0, installed, 2, -500 } };
// clang-format on

INSTANTIATE_TEST_SUITE_P (Rows, ResumedDownload, testing::ValuesIn (resumeCases),
                          [] (const auto& info) { return info.param.name; });

/** The rows that run on loopback as well, where the platform's transport meets a cut, a stall, a
    Cancel and a continuation that starts elsewhere. */
std::vector<ResumeCase> onLoopback()
{
    std::vector<ResumeCase> rows;

    for (auto row : resumeCases)
        if (juce::StringArray { "CutAtTenPercent", "Stalled", "CancelledThenTheNextRunContinues",
                                "RangeStartsElsewhere" }
                .contains (row.name))
        {
            row.onLoopback = true;
            rows.push_back (row);
        }

    return rows;
}

INSTANTIATE_TEST_SUITE_P (Loopback, ResumedDownload, testing::ValuesIn (onLoopback()),
                          [] (const auto& info) { return info.param.name; });
} // namespace
