#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/ChannelChoice.h"
#include "package/PackageIndex.h"
#include "release/InstalledRelease.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::ScratchFolder;

const juce::String digest = juce::String::repeatedString ("ab", 32);

TEST (ChannelChoice, FollowsBetasOnlyWhereTheReceiptThatCountsNamesOne)
{
    ScratchFolder commonFiles;
    const auto installation = nv::test::installationIn (commonFiles.get());
    ASSERT_TRUE (installation.stateFolder.createDirectory());
    const auto free = nv::receiptFile (installation.stateFolder, "Free");

    struct Row
    {
        const char* what;
        juce::String receipt;
        nv::ReleaseChannel channel;
    };

    // clang-format off
    const Row rows[] = {
        { "no receipt", {}, nv::ReleaseChannel::stable },
        { "a stable release", nv::test::releaseEnvelope ("Free", "1.4.0", "windows-x64", digest, 1000), nv::ReleaseChannel::stable },
        { "a beta", nv::test::releaseEnvelope ("Free", "2.0.0-beta.3", "windows-x64", digest, 1000), nv::ReleaseChannel::beta },
        { "a beta's receipt that does not verify", nv::test::releaseEnvelope ("Free", "2.0.0-beta.3", "windows-x64", digest, 1000).replace ("beta.3", "beta.4"), nv::ReleaseChannel::stable },
        { "the other edition's beta", nv::test::releaseEnvelope ("Premium", "2.0.0-beta.3", "windows-x64", digest, 1000), nv::ReleaseChannel::stable },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        free.deleteFile();

        if (row.receipt.isNotEmpty())
            nv::test::writeText (free, row.receipt);

        const auto choice = nv::channelChosenBy (installation, "Free");
        EXPECT_EQ (choice.channel, row.channel) << row.what;
        EXPECT_FALSE (choice.rolloutAtOnce) << row.what;
    }
}

TEST (DownloadSize, IsThePackageSizeTheReleaseSigns)
{
    EXPECT_EQ (nv::downloadSizeOf (nv::test::verifiedRelease ("Free", "1.4.0", "windows-x64", digest, 83886080)),
               83886080);
    EXPECT_EQ (nv::downloadSizeOf (nv::test::verifiedRelease ("Free", "1.4.0")), 0)
        << "an envelope signed before sizes were";
}
} // namespace
