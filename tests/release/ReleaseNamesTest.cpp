#include "fixtures/TestKey.h"
#include "release/Release.h"

#include <gtest/gtest.h>

namespace
{
TEST (ReleaseNames, FollowEditionVersionAndPlatform)
{
    const auto free = nv::test::verifiedRelease ("Free", "1.4.0");
    EXPECT_EQ (nv::packageFileName (free), "Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip");
    EXPECT_EQ (nv::packageBaseName (free), "Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE");
    EXPECT_EQ (nv::productDisplayName (free), "Tessary Free");
    EXPECT_EQ (nv::sharedPluginDisplayName (free), "Rovenna");

    const auto beta = nv::test::verifiedRelease ("Premium", "2.0.0-beta.3");
    EXPECT_EQ (nv::packageFileName (beta), "Norvane-Tessary-Premium-2.0.0-beta.3-Windows-x64-BETA.zip");
    EXPECT_EQ (nv::packageBaseName (beta), "Norvane-Tessary-Premium-2.0.0-beta.3-Windows-x64-BETA");
    EXPECT_EQ (nv::productDisplayName (beta), "Tessary Premium Beta");
    EXPECT_EQ (nv::sharedPluginDisplayName (beta), "Rovenna Beta");

    const auto mac = nv::test::verifiedRelease ("Free", "1.4.0", "macos-universal");
    EXPECT_EQ (nv::packageFileName (mac), "Norvane-Tessary-Free-1.4.0-macOS-Universal-STABLE.zip");
}

TEST (ReleaseNames, PlatformFormsAndProductIds)
{
    EXPECT_EQ (nv::platformDownloadValue ("macos-universal"), "mac");
    EXPECT_EQ (nv::platformDownloadValue ("windows-x64"), "windows");
    EXPECT_EQ (nv::platformDownloadValue ("anything"), "windows");
    EXPECT_EQ (nv::platformArchiveLabel ("anything"), "Windows-x64");
    EXPECT_EQ (nv::productId ("Free"), "tessary-free");
    EXPECT_EQ (nv::productId ("Premium"), "tessary-premium");
}

TEST (ReleaseNames, NameEachEditionInItsOwnCaseWhateverCaseItIsWrittenIn)
{
    // clang-format off
    const std::pair<const char*, std::optional<juce::String>> rows[] = {
        { "free", "Free" }, { "FREE", "Free" }, { "Free", "Free" }, { "pReMiUm", "Premium" },
        { "", std::nullopt }, { "Fre", std::nullopt }, { "free ", std::nullopt }, { "Premiums", std::nullopt },
    };
    // clang-format on

    for (const auto& [written, named] : rows)
        EXPECT_EQ (nv::editionNamed (written), named) << written;
}

TEST (ReleaseNames, KnowsExactlyTheSixBundlesOfEachFormat)
{
    struct Row
    {
        const char* name;
        const char* format;
        bool known;
    };

    // clang-format off
    for (const auto& row : { Row { "Rovenna Beta.component", "AU", true },
                             Row { "Rovenna Beta.vst3", "AU", false },
                             Row { "Tessary Premium.vst3", "VST3", true },
                             Row { "tessary premium.vst3", "VST3", false },
                             Row { "Tessary Free Beta.vst3", "CLAP", true },
                             Row { "Tessary Free.component", "VST3", false },
                             Row { "Rovenna.vst3/../x.vst3", "VST3", false },
                             Row { "Tessary.vst3", "VST3", false },
                             Row { "Rovenna Beta Beta.vst3", "VST3", false } })
        // clang-format on
        EXPECT_EQ (nv::isKnownBundleName (row.name, row.format), row.known) << row.name << " as " << row.format;
}
} // namespace
