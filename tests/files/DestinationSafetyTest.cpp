#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "fixtures/FailureOf.h"
#include "fixtures/FileSizeLimit.h"
#include "fixtures/Scratch.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using nv::test::failureOf;
using nv::test::ScratchFolder;
using nv::test::writeText;

juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

TEST (LinkedDestination, AcceptsOrdinaryPathsThatDoNotExistYet)
{
    ScratchFolder scratch;
    EXPECT_NO_THROW (nv::rejectLinkedDestination (scratch / "VST3/Tessary Free.vst3/Contents/x86_64-win"));
    EXPECT_NO_THROW (nv::rejectLinkedDestination (scratch.get()));
    EXPECT_NO_THROW (nv::rejectLinkedDestination (juce::File ("/")));
    EXPECT_NO_THROW (nv::rejectLinkedDestination (juce::File()));
}

TEST (LinkedDestination, NamesTheLinkItselfWhereverItIs)
{
    ScratchFolder scratch, elsewhere;
    const auto link = scratch / "VST3";
    ASSERT_TRUE (elsewhere.get().createSymbolicLink (link, true));

    const auto expected = "A destination contains a symbolic link: " + link.getFullPathName();
    EXPECT_EQ (failureOf ([&] { nv::rejectLinkedDestination (link); }), expected);
    EXPECT_EQ (failureOf ([&] { nv::rejectLinkedDestination (link.getChildFile ("Rovenna.vst3/Contents")); }),
               expected);

    const auto dangling = scratch / "gone";
    ASSERT_TRUE ((scratch / "missing-target").createSymbolicLink (dangling, true));
    EXPECT_EQ (failureOf ([&] { nv::rejectLinkedDestination (dangling.getChildFile ("x")); }),
               "A destination contains a symbolic link: " + dangling.getFullPathName());
}

TEST (StateFile, IsReplacedWholeWithCrLfLineEnds)
{
    ScratchFolder scratch;
    const auto file = scratch / "free-release.json";
    writeText (file, "an older and much longer content that must disappear entirely\n");

    nv::writeStateFile (file, "{\n  \"a\": 1\r\n}\n");
    EXPECT_EQ (bytesOf (file), "{\r\n  \"a\": 1\r\n}\r\n");

    nv::writeStateFile (file, juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
    EXPECT_EQ (file.getSize(), 5) << "UTF-8 without a byte-order mark";

    nv::writeStateFile (file, "");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                                    "*"),
               1)
        << "no temporary file is left";
    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (StateFile, RefusesLinkedFoldersAndReportsWritesThatFail)
{
    ScratchFolder scratch, elsewhere;
    const auto link = scratch / "Installer";
    ASSERT_TRUE (elsewhere.get().createSymbolicLink (link, true));

    EXPECT_EQ (failureOf ([&] { nv::writeStateFile (link.getChildFile ("transaction.json"), "{}"); }),
               "A destination contains a symbolic link: " + link.getFullPathName());
    EXPECT_FALSE (elsewhere.get().getChildFile ("transaction.json").exists());

    EXPECT_EQ (failureOf ([&] { nv::writeStateFile (scratch / "no-such-folder/transaction.json", "{}"); }),
               "Cannot write installer state.");
}

TEST (StateFile, KeepsTheOldContentWhenTheNewOneCannotBeWrittenWhole)
{
    ScratchFolder scratch;
    const auto file = scratch / "transaction.json";
    writeText (file, "old");

    {
        const nv::test::FileSizeLimit limit (8);
        EXPECT_EQ (failureOf ([&] { nv::writeStateFile (file, "a journal far longer than eight bytes"); }),
                   "Cannot write installer state.");
    }

    EXPECT_EQ (bytesOf (file), "old");
    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
        << "the temporary file is removed";
}

TEST (Move, RenamesOntoAFreeDestinationOnly)
{
    ScratchFolder scratch;
    const auto source = scratch / ".nv-new-0123/Rovenna.vst3";
    writeText (source.getChildFile ("Contents/x86_64-win/Rovenna.vst3"), "binary");
    const auto destination = scratch / "Rovenna.vst3";

    ASSERT_TRUE (destination.createDirectory().wasOk());
    EXPECT_EQ (failureOf ([&] { nv::moveIntoPlace (source, destination); }),
               "Update destination is occupied: Rovenna.vst3");
    EXPECT_TRUE (source.isDirectory());

    ASSERT_TRUE (destination.deleteRecursively());
    nv::moveIntoPlace (source, destination);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (bytesOf (destination.getChildFile ("Contents/x86_64-win/Rovenna.vst3")), "binary");

    EXPECT_EQ (failureOf ([&] { nv::moveIntoPlace (scratch / "Tessary Free.vst3", scratch / "elsewhere.vst3"); }),
               "Could not move Tessary Free.vst3: No such file or directory");
}

TEST (Move, RefusesLinkedSourcesAndDestinations)
{
    ScratchFolder scratch, elsewhere;
    const auto linkedFolder = scratch / "VST3";
    ASSERT_TRUE (elsewhere.get().createSymbolicLink (linkedFolder, true));
    writeText (scratch / "bundle/file", "x");

    EXPECT_EQ (failureOf ([&] { nv::moveIntoPlace (scratch / "bundle", linkedFolder.getChildFile ("bundle")); }),
               "A destination contains a symbolic link: " + linkedFolder.getFullPathName());
    EXPECT_EQ (failureOf ([&] { nv::moveIntoPlace (linkedFolder, scratch / "moved"); }),
               "A destination contains a symbolic link: " + linkedFolder.getFullPathName());
    EXPECT_TRUE ((scratch / "bundle/file").existsAsFile());
    EXPECT_FALSE (elsewhere.get().getChildFile ("bundle").exists());
}
} // namespace
