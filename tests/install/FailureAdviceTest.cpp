#include "base/Cancellation.h"
#include "files/DestinationSafety.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "install/FailureAdvice.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/SignedRelease.h"
#include "release/TrustRoot.h"
#include "service/AnswerStatus.h"
#include "transaction/InstallerLock.h"

#include <gtest/gtest.h>

namespace
{
using nv::test::ScratchFolder;

const juce::String digest = juce::String::repeatedString ("ab", 32);
const juce::String askSupport = "save the installer log and send it to Norvane support.";

/** The advice for the failure the action throws, or "no failure". */
juce::String adviceFor (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const nv::Failure& failure)
    {
        return nv::whatToDoAbout (failure);
    }

    return "no failure";
}

nv::Release verifiedEnvelope (const juce::String& envelope)
{
    return nv::verifySignedRelease (envelope, "Free", "windows-x64", nv::Expiry::ignored(),
                                    nv::singleKeyRoot (nv::test::testPublicKey));
}

// Each failure as the core throws it, where a person meets it: the advice follows what happened,
// whatever the message's words.
TEST (FailureAdvice, SaysWhatToDoWhereTheMessageDoesNot)
{
    ScratchFolder commonFiles;
    auto installation = nv::test::installationIn (commonFiles.get());
    ASSERT_TRUE (installation.stateFolder.createDirectory());
    nv::test::writeText (nv::receiptFile (installation.stateFolder, "Free"),
                         nv::test::releaseEnvelope ("Free", "1.5.0", "windows-x64", digest, 1000));
    nv::test::writeText (nv::receiptFile (installation.stateFolder, "Premium"),
                         nv::test::releaseEnvelope ("Premium", "2.0.0", "windows-x64", digest, 1000));
    const auto lockName = nv::test::uniqueLockName();
    const auto forged =
        nv::test::releaseEnvelope ("Free", "1.4.0", "windows-x64", digest, 1000).replace ("1.4.0", "1.4.1");
    const auto notAVersion = nv::test::signedEnvelope (
        R"({"product":"tessary-free","platform":"windows-x64","version":"1.4","sha256":")" + digest + R"("})");

    struct Row
    {
        const char* what;
        std::function<void()> action;
        juce::String advice;
    };

    // clang-format off
    const Row rows[] = {
        { "a cancelled job", [] { nv::Cancellation c; c.request(); c.throwIfRequested(); }, "" },
        { "an audio app running", [&] { auto running = installation; running.runningProcesses = [] { return std::vector<juce::String> { "REAPER.exe" }; }; nv::refuseWhileAudioAppsRun (running); }, "" },
        { "a release that changed", [] { nv::answerOf ({ 409 }, {}); }, "" },
        { "an expired envelope", [] { nv::requireUnexpiredAt (0, nv::test::nowSeconds()); }, "" },
        { "the service failing", [] { nv::answerOf ({ 503 }, {}); }, "Norvane's download service is busy or down for a moment and nothing here was changed, so wait a few minutes and try again." },
        { "the service refusing", [] { nv::answerOf ({ 404 }, {}); }, "Check for updates again, and if this keeps happening, " + askSupport },
        { "an answer that is no JSON", [] { verifiedEnvelope ("<html>Bad gateway</html>"); }, "Nothing was changed: try again in a few minutes, and if it keeps happening, " + askSupport },
        { "a signature that does not verify", [&] { verifiedEnvelope (forged); }, "Nothing was installed, because the release could not be proven to come from Norvane: try again later, and if it keeps happening, " + askSupport },
        { "a signed version that does not parse", [&] { verifiedEnvelope (notAVersion); }, "Nothing was installed, because the release could not be proven to come from Norvane: try again later, and if it keeps happening, " + askSupport },
        { "another installation", [&] { nv::InstallerLock held (lockName); nv::InstallerLock second (lockName); }, "Wait until the other installation has finished, then try again." },
        { "an older release of the edition", [&] { nv::refuseDowngrade (nv::test::verifiedRelease ("Free", "1.4.0"), installation); }, "To use an older release, uninstall this edition first and then install it." },
        { "the other edition's newer Rovenna", [&] { nv::refuseDowngrade (nv::test::verifiedRelease ("Free", "1.6.0"), installation); }, "Both editions share Rovenna, so install this edition at the other edition's version or newer, or uninstall the other edition first." },
        { "a state file that cannot be written", [&] { nv::writeStateFile (installation.stateFolder.getChildFile ("missing/state.json"), "{}"); }, "Check that the disk has free space and is working, then try again." },
    };
    // clang-format on

    for (const auto& row : rows)
        EXPECT_EQ (adviceFor (row.action), row.advice) << row.what;
}
} // namespace
