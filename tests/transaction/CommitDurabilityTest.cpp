// The order in which one real install commit makes its changes durable, read from the system
// calls it makes (strace): the plug-in folder's whole file system is synced once, after the last
// new copy is in place beside its destination (moved there from staging, or copied from another
// volume) and before the first new bundle is moved in, with no sync of each file; and the
// plug-in folder is synced after the last move and before the receipt is written.

#include "fixtures/Scratch.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace
{
bool isSync (const std::string& name)
{
    return name == "fsync" || name == "fdatasync" || name == "syncfs";
}

/** What the trace says, in call order. */
struct Trace
{
    struct Call
    {
        std::string name, firstPath, secondPath;
        int fd = -1;
        long result = -1;
        bool creates = false, directory = false;
    };

    std::vector<Call> calls;

    explicit Trace (const juce::String& text)
    {
        static const std::regex line (R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
        static const std::regex quoted ("\"((?:[^\"\\\\]|\\\\.)*)\"");

        for (const auto& row : juce::StringArray::fromLines (text))
        {
            std::smatch match;
            const auto rowText = row.toStdString();

            if (! std::regex_match (rowText, match, line))
                continue;

            Call call { match[1], {}, {}, -1, std::stol (match[3]) };
            const auto arguments = match[2].str();
            auto paths = std::sregex_iterator (arguments.begin(), arguments.end(), quoted);

            if (paths != std::sregex_iterator())
                call.firstPath = (*paths++)[1];

            if (paths != std::sregex_iterator())
                call.secondPath = (*paths)[1];

            if (isSync (call.name))
                call.fd = std::stoi (arguments);

            call.creates = arguments.find ("O_CREAT") != std::string::npos;
            call.directory = arguments.find ("O_DIRECTORY") != std::string::npos;
            calls.push_back (call);
        }
    }

    /** What each sync call synced, by the call's index: its name and the path its fd was opened
        for. */
    std::map<size_t, std::string> syncs() const
    {
        std::map<int, std::string> open;
        std::map<size_t, std::string> synced;

        for (size_t i = 0; i < calls.size(); ++i)
        {
            const auto& call = calls[i];

            if (call.name == "openat" && call.result >= 0)
                open[(int) call.result] = call.firstPath;
            else if (isSync (call.name) && call.result == 0 && open.count (call.fd))
                synced[i] = call.name + " " + open[call.fd];
        }

        return synced;
    }
};

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

/** Runs one commit under strace, with the staging folder under stagingParent, and checks the
    order of its syncs against its renames. */
void checkDurabilityOrder (const juce::File& stagingParent)
{
    nv::test::ScratchFolder scratch;
    const auto vst3 = scratch / "VST3";
    const auto staging = stagingParent.getChildFile ("stage");
    nv::test::writeText (vst3.getChildFile ("Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3"), "old");

    for (const auto& bundle : { "Tessary Free.vst3", "Rovenna.vst3" })
        for (const auto& file :
             { "Contents/x86_64-win/binary", "Contents/Resources/a.json", "Contents/Resources/Presets/b.json" })
            nv::test::writeText (staging.getChildFile ("VST3/" + juce::String (bundle) + "/" + file), "new");

    const auto trace = scratch / "trace.txt";
    auto command = nv::test::straceCommand ({ "-f", "-s", "4096", "-o", trace.getFullPathName(), "-e",
                                              "trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2" });
    command.addArray ({ NV_COMMIT_ONCE, (scratch / "state").getFullPathName(), vst3.getFullPathName(),
                        staging.getFullPathName(), "Free", "1.4.0" });
    const auto result = nv::test::runProcess (command);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const Trace calls (trace.loadFileAsString());
    const auto synced = calls.syncs();
    const auto isRename = [] (const Trace::Call& call)
    { return call.name.rfind ("rename", 0) == 0 && call.result == 0; };

    // A new copy is made by a rename of the staged bundle, or by writing its files.
    size_t firstMoveIn = calls.calls.size(), lastMoveIn = 0, receiptWrite = calls.calls.size(), lastNewCopyMade = 0;
    int newCopiesMade = 0;

    for (size_t i = 0; i < calls.calls.size(); ++i)
    {
        const auto& call = calls.calls[i];

        if (isRename (call) && contains (call.firstPath, "/.nv-new-"))
        {
            firstMoveIn = std::min (firstMoveIn, i);
            lastMoveIn = i;
        }
        else if (isRename (call) && contains (call.secondPath, "free-release.json"))
            receiptWrite = std::min (receiptWrite, i);
        else if ((isRename (call) && contains (call.secondPath, "/.nv-new-"))
                 || (call.name == "openat" && call.creates && contains (call.firstPath, "/.nv-new-")))
        {
            ++newCopiesMade;
            lastNewCopyMade = i;
        }
    }

    ASSERT_LT (firstMoveIn, calls.calls.size()) << "no new bundle was moved into place";
    ASSERT_LT (receiptWrite, calls.calls.size()) << "no receipt was written";
    ASSERT_GT (newCopiesMade, 0);

    const auto syncedBetween = [&] (const std::string& what, size_t begin, size_t end)
    {
        for (const auto& [index, syncedWhat] : synced)
            if (index > begin && index < end && syncedWhat == what)
                return true;

        return false;
    };
    const auto folder = vst3.getFullPathName().toStdString();

    EXPECT_TRUE (syncedBetween ("syncfs " + folder, lastNewCopyMade, firstMoveIn))
        << "the plug-in folder's file system was not synced between the last new copy and the first move";

    for (const auto& [index, syncedWhat] : synced)
        EXPECT_FALSE (contains (syncedWhat, "/.nv-new-")) << syncedWhat << ": a new copy was synced file by file";

    EXPECT_TRUE (syncedBetween ("fsync " + folder, lastMoveIn, receiptWrite))
        << "the plug-in folder was not synced between the last move and the receipt";
}

TEST (CommitDurability, NewCopiesMovedFromStagingAreOnDiskBeforeTheMovesAndTheMovesBeforeTheReceipt)
{
    const nv::test::ScratchFolder stagingParent;
    checkDurabilityOrder (stagingParent.get());
}

TEST (CommitDurability, NewCopiesCopiedFromAnotherVolumeAreOnDiskBeforeTheMovesAndTheMovesBeforeTheReceipt)
{
    if (nv::test::otherVolume() == juce::File())
        GTEST_SKIP() << "no second file system here";

    const nv::test::ScratchFolder stagingParent (nv::test::otherVolume());
    checkDurabilityOrder (stagingParent.get());
}
} // namespace
