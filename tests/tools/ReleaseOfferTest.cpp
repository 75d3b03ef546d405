// What the vendor's services offer on each channel at a moment: betas to the beta channel alone, a
// rollout nested in the release before it until its period ends, withdrawn releases never.

#include "ReleaseOffer.h"
#include "base/Catalogue.h"
#include "fixtures/Scratch.h"

#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{
// A fixed moment, 2027-01-15 08:00 UTC, so the rows give the same offers whenever the tests run.
constexpr juce::int64 now = 1800000000;
constexpr juce::int64 day = 86400;

/** A package of the folder: its version, and the rollout its file beside it gives, as seconds
    from now to its start and its length. */
struct Package
{
    const char* edition;
    const char* version;
    // A length of 0 means no rollout, and the start is then ignored. A negative start lies in the
    // past: -day with 7 * day began yesterday and has six days to go.
    juce::int64 rolloutFrom = 0, rolloutFor = 0;
};

struct Row
{
    const char* name;
    std::vector<Package> packages;
    /** Each offer as "edition channel release[>rollout]", in the order offersAt gives them. */
    std::vector<juce::String> offers;
};

// Versions compare by number, not as text: 1.10.0 is newer than 1.4.0. A start of -8 * day with a
// length of 7 * day ended a day ago, so that release stands alone. Without an older stable release
// a rollout has nothing to nest in and is offered whole.
const Row rows[] = {
    { "OneStableRelease", { { "Free", "1.4.0" } }, { "Free stable 1.4.0" } },
    { "TheNewestOfEachEdition",
      { { "Free", "1.3.9" }, { "Premium", "2.0.0" }, { "Free", "1.4.0" }, { "Free", "1.10.0" } },
      { "Free stable 1.10.0", "Premium stable 2.0.0" } },
    { "ABetaNewerThanTheStableReleaseGoesToItsChannelAlone",
      { { "Free", "1.4.0" }, { "Free", "1.5.0-beta.2" } },
      { "Free stable 1.4.0", "Free beta 1.5.0-beta.2" } },
    { "ABetaOlderThanTheStableReleaseIsOfferedToNobody",
      { { "Free", "1.4.0-beta.9" }, { "Free", "1.4.0" } },
      { "Free stable 1.4.0" } },
    { "BetasAloneGoToTheBetaChannelAlone", { { "Premium", "2.0.0-beta.3" } }, { "Premium beta 2.0.0-beta.3" } },
    { "ARolloutUnderWayIsNestedInTheReleaseBeforeIt",
      { { "Free", "1.4.0" }, { "Free", "1.5.0", -day, 7 * day } },
      { "Free stable 1.4.0>1.5.0" } },
    { "ARolloutNotYetStartedIsNestedToo",
      { { "Free", "1.4.0" }, { "Free", "1.5.0", day, 7 * day } },
      { "Free stable 1.4.0>1.5.0" } },
    { "ARolloutThatReachedItsEndIsTheReleaseItself",
      { { "Free", "1.4.0" }, { "Free", "1.5.0", -8 * day, 7 * day } },
      { "Free stable 1.5.0" } },
    { "AFirstReleaseHasNothingToHoldBackTo", { { "Free", "1.5.0", -day, 7 * day } }, { "Free stable 1.5.0" } },
    { "ABetaNewerThanARolloutIsOfferedWholeOnItsChannel",
      { { "Free", "1.4.0" }, { "Free", "1.5.0", -day, 7 * day }, { "Free", "1.6.0-beta.1" } },
      { "Free stable 1.4.0>1.5.0", "Free beta 1.6.0-beta.1" } },
};

// The plain tests below use the same suite name. They do not clash, because the instantiated suite
// is called Rows/ReleaseOffer.
class ReleaseOffer : public testing::TestWithParam<Row>
{
};

TEST_P (ReleaseOffer, OffersEachChannelWhatItMayTake)
{
    std::vector<nv::vendor::PublishedPackage> packages;

    for (const auto& package : GetParam().packages)
    {
        nv::vendor::PublishedPackage published;
        published.edition = package.edition;
        published.version = package.version;
        published.platform = "windows-x64";
        // Nothing is written at this path: offersAt works from the fields filled in here.
        published.file = juce::File ("/packages")
                             .getChildFile (nv::packageFileName (package.edition, package.version, "windows-x64"));

        // Without a rollout the controls keep their defaults.
        if (package.rolloutFor > 0)
        {
            published.controls.rolloutStart = now + package.rolloutFrom;
            published.controls.rolloutPeriod = package.rolloutFor;
        }

        packages.push_back (published);
    }

    std::vector<juce::String> offers;

    // Writing each offer as one line lets the vectors be compared whole, order included, and makes
    // a failure readable: a rollout of 1.5.0 nested in 1.4.0 reads "Free stable 1.4.0>1.5.0".
    for (const auto& offer : nv::vendor::offersAt (packages, now))
        offers.push_back (offer.release.edition + " " + offer.channel + " " + offer.release.version
                          + (offer.rollout ? ">" + offer.rollout->version : juce::String()));

    EXPECT_EQ (offers, GetParam().offers);
}

INSTANTIATE_TEST_SUITE_P (Rows, ReleaseOffer, testing::ValuesIn (rows),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ReleaseOffer, AChannelWithoutAnOfferOfItsOwnGetsTheStableOne)
{
    nv::vendor::PublishedPackage stable;
    stable.edition = "Free";
    stable.version = "1.4.0";
    stable.platform = "windows-x64";
    stable.file = juce::File ("/packages/free.zip");
    const auto offers = nv::vendor::offersAt ({ stable }, now);

    // With no beta there is a single offer, on the stable channel, and a request for beta must
    // find that same one.
    for (const char* channel : { "stable", "beta" })
    {
        const auto* offer = nv::vendor::offerFor (offers, "Free", "windows-x64", channel);
        // Stops before the pointer is used below when no offer was found.
        ASSERT_NE (offer, nullptr) << channel;
        EXPECT_EQ (offer->release.version, "1.4.0");
    }

    // The fallback goes from channel to channel only: another edition or platform gets no offer.
    EXPECT_EQ (nv::vendor::offerFor (offers, "Premium", "windows-x64", "beta"), nullptr);
    EXPECT_EQ (nv::vendor::offerFor (offers, "Free", "macos-universal", "stable"), nullptr);
}
} // namespace

namespace
{
// Gives the path a package would have and creates nothing, so it also names packages that are
// absent on purpose.
juce::File packageFile (const juce::File& folder, const char* edition, const char* version)
{
    return folder.getChildFile (nv::packageFileName (edition, version, "windows-x64"));
}

TEST (ReleaseOffer, TheFilesBesideAPackageControlItsRelease)
{
    nv::test::ScratchFolder folder;

    // The contents are no real archive: candidates are found by their names, and the text only
    // makes the files exist.
    for (const char* version : { "1.3.0", "1.4.0", "1.5.0", "1.6.0" })
        nv::test::writeText (packageFile (folder.get(), "Free", version), "zip");

    nv::test::writeText (packageFile (folder.get(), "Premium", "2.0.0"), "zip");
    // The line breaks are CR LF and the text ends with one. The control read below has plain LF
    // and no line break at its end.
    nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.5.0").getFileName() + ".notes"),
                         "# Faster\r\n\r\n- Loads in half the time\r\n");
    nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.5.0").getFileName() + ".rollout"),
                         "2027-01-05T10:00:00Z 7\n");
    // Withdrawn whether or not the package is still there.
    nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.6.0").getFileName() + ".withdrawn"), "");
    // There is no package of 1.2.0, yet its marker must still put the version on the withdrawn
    // list.
    nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.2.0").getFileName() + ".withdrawn"), "");
    // Still being copied in, by two conventions.
    nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.7.0").getFileName() + ".part"), "z");
    nv::test::writeText (folder / ("." + packageFile (folder.get(), "Free", "1.8.0").getFileName()), "z");

    // A map sorts by its key, so the names compared below do not depend on the order in which the
    // folder is read.
    std::map<juce::String, nv::vendor::PublishedPackage> found;

    for (const auto& package : nv::vendor::findPackageCandidates (folder.get()).packages)
        found[package.edition + " " + package.version] = package;

    std::vector<juce::String> names;

    for (const auto& [name, package] : found)
        names.push_back (name);

    // 1.6.0 is missing because it is withdrawn, 1.7.0 and 1.8.0 because their copies are
    // unfinished.
    EXPECT_EQ (names, (std::vector<juce::String> { "Free 1.3.0", "Free 1.4.0", "Free 1.5.0", "Premium 2.0.0" }));

    const auto& rolling = found["Free 1.5.0"];
    EXPECT_TRUE (rolling.problem.isEmpty()) << rolling.problem;
    EXPECT_EQ (rolling.controls.notes, "# Faster\n\n- Loads in half the time");
    // The start is 2027-01-05T10:00:00Z in seconds since 1970, and the 7 after it in the file
    // counts days.
    EXPECT_EQ (rolling.controls.rolloutStart, 1799143200);
    EXPECT_EQ (rolling.controls.rolloutPeriod, 7 * day);
    // A package carries the withdrawn versions of its whole edition, not just its own. Premium has
    // no markers, so its list stays empty.
    EXPECT_EQ (rolling.controls.withdrawn, (juce::StringArray { "1.2.0", "1.6.0" }));
    EXPECT_TRUE (found["Premium 2.0.0"].controls.withdrawn.isEmpty());
}

TEST (ReleaseOffer, AFileBesideAPackageThatCannotBeReadIsThatPackagesProblem)
{
    // The rollout rows fail for different reasons: no time at all, a length of 0 days, one day
    // more than 90, and a day February does not have.
    const std::pair<const char*, const char*> cases[] = {
        { ".notes", "<script>alert(1)</script>" },
        { ".notes", "bell \a" },
        { ".rollout", "tomorrow 7" },
        { ".rollout", "2027-01-05T10:00:00Z 0" },
        { ".rollout", "2027-01-05T10:00:00Z 91" },
        { ".rollout", "2027-02-30T10:00:00Z 7" },
    };

    // Each case gets a folder of its own, so that one bad file cannot hide another.
    for (const auto& [suffix, text] : cases)
    {
        nv::test::ScratchFolder folder;
        nv::test::writeText (packageFile (folder.get(), "Free", "1.4.0"), "zip");
        nv::test::writeText (packageFile (folder.get(), "Premium", "2.0.0"), "zip");
        nv::test::writeText (folder / (packageFile (folder.get(), "Free", "1.4.0").getFileName() + suffix), text);

        // The package with the bad file is still listed, with its problem filled in, while the
        // other edition beside it stays free of one.
        for (const auto& package : nv::vendor::findPackageCandidates (folder.get()).packages)
            EXPECT_EQ (package.problem.isEmpty(), package.edition == "Premium")
                << suffix << " " << text << ": " << package.problem;
    }
}
} // namespace

namespace
{
// A pipe at a control's name would block its read for ever, and a link would sign whatever it
// names: neither is read. A withdrawal counts whatever stands at its name.
TEST (ReleaseOffer, ControlsAreReadOnlyFromRegularFilesAndAnyWithdrawalCounts)
{
    for (const char* suffix : { ".notes", ".rollout" })
        for (const bool pipe : { true, false })
        {
            // A new folder for each of the four pairs, since pipe and link would otherwise need
            // the same name.
            nv::test::ScratchFolder folder;
            const auto package = packageFile (folder.get(), "Free", "1.4.0");
            nv::test::writeText (package, "zip");
            // The text is a valid rollout and would pass as notes too. If the link were followed
            // there would be no problem to report, so the problem must come from the link itself.
            nv::test::writeText (folder / "elsewhere.txt", "2027-01-05T10:00:00Z 7");
            const auto control = folder / (package.getFileName() + suffix);

            if (pipe)
                ASSERT_EQ (mkfifo (control.getFullPathName().toRawUTF8(), 0644), 0);
            else
                ASSERT_TRUE ((folder / "elsewhere.txt").createSymbolicLink (control, true));

            const auto packages = nv::vendor::findPackageCandidates (folder.get()).packages;
            // The package is not dropped: it stays in the list so that its problem can be shown.
            ASSERT_EQ (packages.size(), 1u);
            EXPECT_TRUE (packages[0].problem.contains (pipe ? "is not a regular file" : "is a link"))
                << suffix << ": " << packages[0].problem;
        }

    nv::test::ScratchFolder folder;

    for (const char* version : { "1.4.0", "1.5.0", "1.6.0" })
        nv::test::writeText (packageFile (folder.get(), "Free", version), "zip");

    // Names the marker beside a package of the given version; what is put there is up to the
    // caller.
    const auto marker = [&] (const char* version)
    { return folder / (packageFile (folder.get(), "Free", version).getFileName() + ".withdrawn"); };
    // A folder and a link to nothing have no text to read, yet both withdraw their versions.
    // Reading a marker, or asking whether its target exists, would miss them and offer the release
    // again.
    ASSERT_TRUE (marker ("1.5.0").createDirectory());
    ASSERT_TRUE ((folder / "gone").createSymbolicLink (marker ("1.6.0"), true));

    const auto packages = nv::vendor::findPackageCandidates (folder.get()).packages;
    ASSERT_EQ (packages.size(), 1u);
    EXPECT_EQ (packages[0].version, "1.4.0");
    // The version left carries both withdrawals, though neither marker is a regular file.
    EXPECT_EQ (packages[0].controls.withdrawn, (juce::StringArray { "1.5.0", "1.6.0" }));
}
} // namespace
