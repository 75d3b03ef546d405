/*
 * Checks the nv::platform file calls against real files, folders, symbolic links and a pipe, each
 * test working in a ScratchFolder of its own so that no paths are shared between them. Most calls
 * report through a string: empty means success, otherwise it holds the system's error text or a
 * message such as "Short write". The delete calls return a bool instead. Within a test the order
 * matters, because later steps reuse what earlier ones left on disk, and a refused call is
 * followed by a look at the disk to show that nothing changed.
 */
#include "fixtures/FileSizeLimit.h"
#include "fixtures/Scratch.h"
#include "platform/FileCopy.h"
#include "platform/FileFaults.h"
#include "platform/FileRead.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The occupancy check before a move leaves a moment in which something could appear at the
// destination; the rename itself must then refuse rather than replace it.
TEST (Rename, NeverReplacesAnExistingDestination)
{
    nv::test::ScratchFolder scratch;
    nv::test::writeText (scratch / "new/file", "new");
    nv::test::writeText (scratch / "taken/file", "old");

    EXPECT_EQ (nv::platform::renameEntry (scratch / "new", scratch / "taken"), "File exists");
    EXPECT_EQ ((scratch / "taken/file").loadFileAsString(), "old");
    EXPECT_TRUE ((scratch / "new/file").existsAsFile());

    // Files need their own case: a plain POSIX rename silently replaces an existing file, whereas
    // it already refuses a folder that has something in it.
    nv::test::writeText (scratch / "a.json", "a");
    nv::test::writeText (scratch / "b.json", "b");
    EXPECT_EQ (nv::platform::renameEntry (scratch / "a.json", scratch / "b.json"), "File exists");
    EXPECT_EQ ((scratch / "b.json").loadFileAsString(), "b");

    // The refused attempt left "new" complete, so the same source can still be moved to a free
    // name.
    EXPECT_EQ (nv::platform::renameEntry (scratch / "new", scratch / "free"), "");
    EXPECT_TRUE ((scratch / "free/file").existsAsFile());
}

// Staging creates every file and folder where nothing is: whatever already has the name is
// neither opened nor changed.
TEST (CreateNew, RefusesAnythingAlreadyAtThePath)
{
    nv::test::ScratchFolder scratch;
    nv::test::writeText (scratch / "file", "kept");
    ASSERT_TRUE ((scratch / "folder").createDirectory());
    // The link dangles on purpose. A check that follows links would find nothing at this path, and
    // a create that follows them would make "nowhere" inside the scratch folder.
    ASSERT_EQ (symlink ("nowhere", (scratch / "link").getFullPathName().toRawUTF8()), 0);

    // Both calls meet all three kinds of entry, so a folder already at the path is an error for
    // createNewFolder too, unlike for createFolders further down.
    for (const auto* name : { "file", "folder", "link" })
    {
        EXPECT_EQ (nv::platform::createNewFile (scratch / name), "File exists") << name;
        EXPECT_EQ (nv::platform::createNewFolder (scratch / name), "File exists") << name;
    }

    EXPECT_EQ ((scratch / "file").loadFileAsString(), "kept");
    EXPECT_FALSE ((scratch / "nowhere").exists()) << "the link was not followed";

    EXPECT_EQ (nv::platform::createNewFile (scratch / "new"), "");
    EXPECT_EQ ((scratch / "new").getSize(), 0);
    EXPECT_EQ (nv::platform::createNewFolder (scratch / "new folder"), "");
    EXPECT_TRUE ((scratch / "new folder").isDirectory());
    // Parents are not created on the way; the containing folder has to exist first.
    EXPECT_EQ (nv::platform::createNewFile (scratch / "missing/new"), "No such file or directory");
}
// Staging and the commit write every copied byte through one routine: into a file of its own,
// never past the limit, and with a write the disk refuses reported where it happens.
TEST (CopyIntoNewFile, WritesANewFileUpToTheLimitAndReportsARefusedWrite)
{
    nv::test::ScratchFolder scratch;
    const std::string bytes (200000, 'b');
    // Each call reads from the start through a fresh stream. The false argument makes the stream
    // refer to the bytes rather than copy them, so they must outlive it.
    const auto copyOf = [&] (const juce::String& name, juce::int64 limit)
    {
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        return nv::platform::copyIntoNewFile (in, limit, scratch / name);
    };

    const auto whole = copyOf ("whole", 1000000);
    EXPECT_EQ (whole.error, "");
    EXPECT_EQ (whole.bytes, 200000);
    EXPECT_EQ ((scratch / "whole").loadFileAsString().toStdString(), bytes);

    const auto limited = copyOf ("limited", 70000);
    EXPECT_EQ (limited.bytes, 70000);
    EXPECT_EQ ((scratch / "limited").getSize(), 70000);

    // The small limit makes damage show: had the copy truncated and rewritten the file, its size
    // would drop from 200000 to 10. The notCreated flag tells this refusal from a failure after
    // the file was made, as in the last case, where a partial file of the copy's own may remain.
    const auto existing = copyOf ("whole", 10);
    EXPECT_EQ (existing.error, "File exists");
    EXPECT_TRUE (existing.notCreated);
    EXPECT_EQ ((scratch / "whole").getSize(), 200000) << "the file already there was not touched";

    // The system takes what fits, and the copy ends there rather than writing around the gap.
    const nv::test::FileSizeLimit fullDisk (100000);
    const auto refused = copyOf ("refused", 1000000);
    EXPECT_EQ (refused.error, "Short write");
    EXPECT_FALSE (refused.notCreated);
    // Strictly less, because the part of the short write that did fit is not counted. The count is
    // therefore not the size of the file left behind.
    EXPECT_LT (refused.bytes, 100000);
}

TEST (CopyTree, CopiesEveryFileAndFolderIntoANewFolderAndRefusesAnythingElse)
{
    nv::test::ScratchFolder scratch;
    const auto bundle = scratch / "Rovenna.vst3";
    nv::test::writeText (bundle.getChildFile ("Contents/x86_64-win/Rovenna.vst3"), "binary");
    nv::test::writeText (bundle.getChildFile ("Contents/Resources/deep/preset"), "preset");
    // An empty folder reaches the copy only if folders are copied as entries themselves, not just
    // made as parents of files.
    ASSERT_TRUE (bundle.getChildFile ("Contents/empty").createDirectory());
    // The name goes through fileIn because juce::File::getChildFile treats a leading "~" as an
    // absolute path and would leave the bundle for the home folder.
    nv::test::writeText (nv::platform::fileIn (bundle, "~"), "a name, not the home folder");

    EXPECT_EQ (nv::platform::copyTree (bundle, scratch / "copy"), "");
    juce::StringArray copied;

    // Flattens the copied tree to one string per entry, a folder as "Contents/empty/" and a file
    // with its text as "Contents/Resources/deep/preset=preset", so a single comparison covers
    // names, kinds and contents.
    for (const auto& entry : nv::platform::listTree (scratch / "copy").entries)
        copied.add (entry.file.getRelativePathFrom (scratch / "copy") + (entry.isFolder ? "/" : "=")
                    + (entry.isFolder ? "" : entry.file.loadFileAsString()));

    // Sorting removes any dependence on listing order. It is case-sensitive, which puts
    // "Contents/Resources/" before "Contents/empty/".
    copied.sort (false);
    EXPECT_EQ (copied.joinIntoString (" "), "Contents/ Contents/Resources/ Contents/Resources/deep/ "
                                            "Contents/Resources/deep/preset=preset Contents/empty/ "
                                            "Contents/x86_64-win/ Contents/x86_64-win/Rovenna.vst3=binary "
                                            "~=a name, not the home folder");

    EXPECT_EQ (nv::platform::copyTree (bundle, scratch / "copy"), "File exists") << "never merged into a folder";

    // Added only after the successful copy, since one link anywhere in the tree makes both the
    // listing and the copy fail. The target being a folder does not make the link count as one.
    ASSERT_EQ (symlink ("/etc", bundle.getChildFile ("Contents/link").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (nv::platform::listTree (bundle).error,
               "Not a file or folder: " + bundle.getChildFile ("Contents/link").getFullPathName());
    EXPECT_TRUE (nv::platform::copyTree (bundle, scratch / "second").startsWith ("Not a file or folder: "));
    EXPECT_FALSE (nv::platform::listTree (scratch / "missing").error.isEmpty());
}
TEST (Folders, AreMadeWithTheirParentsAndDeletedWithoutFollowingLinks)
{
    nv::test::ScratchFolder scratch, outside;
    nv::test::writeText (outside / "kept", "kept");

    EXPECT_EQ (nv::platform::createFolders (scratch / "a/b/c"), "");
    EXPECT_EQ (nv::platform::createFolders (scratch / "a/b/c"), "") << "a folder already there";
    nv::test::writeText (scratch / "a/file", "");
    // Here the file stands where a parent folder is needed, so the call fails rather than
    // replacing it.
    EXPECT_EQ (nv::platform::createFolders (scratch / "a/file/d"), "File exists") << "a file in the way";

    EXPECT_FALSE (nv::platform::deleteEmptyFolder (scratch / "a/b"));
    EXPECT_TRUE ((scratch / "a/b/c").isDirectory());
    EXPECT_TRUE (nv::platform::deleteEmptyFolder (scratch / "a/b/c"));
    // True means the folder is absent afterwards, not that this call removed it, so a deletion can
    // be repeated.
    EXPECT_TRUE (nv::platform::deleteEmptyFolder (scratch / "a/b/c")) << "a folder already gone";

    // The link leads to a folder holding a file, so a recursive delete that went through it would
    // destroy "kept".
    ASSERT_EQ (symlink (outside.get().getFullPathName().toRawUTF8(),
                        (scratch / "a/b/link").getFullPathName().toRawUTF8()),
               0);
    EXPECT_TRUE (nv::platform::deleteTree (scratch / "a"));
    EXPECT_FALSE ((scratch / "a").exists());
    EXPECT_EQ ((outside / "kept").loadFileAsString(), "kept") << "the link was removed, not followed";
    EXPECT_TRUE (nv::platform::deleteTree (scratch / "a")) << "nothing left to delete";
}

TEST (ListFolder, NamesEachEntryAndItsKindWithoutReadingANameAsAPath)
{
    nv::test::ScratchFolder scratch, outside;
    const auto tilde = nv::platform::fileIn (scratch.get(), "~");
    nv::test::writeText (tilde, "a name, not the home folder");
    // Only the exact names "." and ".." are special; a filter dropping whatever starts with dots
    // would lose this file.
    nv::test::writeText (scratch / "..journal", "");
    ASSERT_TRUE ((scratch / "Rovenna.vst3").createDirectory());
    ASSERT_EQ (symlink (outside.get().getFullPathName().toRawUTF8(), (scratch / "link").getFullPathName().toRawUTF8()),
               0);

    const auto listing = nv::platform::listFolder (scratch.get());
    ASSERT_EQ (listing.error, "");
    std::map<juce::String, nv::platform::EntryKind> kinds;

    for (const auto& entry : listing.entries)
        kinds[entry.name] = entry.kind;

    using Kind = nv::platform::EntryKind;
    // The entry is built by hand from a name and a kind, and fileOf places it in the listed
    // folder. Reading the text back shows that "~" did not turn into the home folder.
    EXPECT_EQ (listing.fileOf ({ "~", Kind::file }).loadFileAsString(), "a name, not the home folder");

    // The link is "other" although it points at a folder, so a caller that descends into folders
    // by kind does not leave the tree.
    EXPECT_EQ (kinds, (std::map<juce::String, Kind> { { "..journal", Kind::file },
                                                      { "Rovenna.vst3", Kind::folder },
                                                      { "link", Kind::other },
                                                      { "~", Kind::file } }));
    EXPECT_EQ (nv::platform::listFolder (scratch / "missing").error, "No such file or directory");
    EXPECT_EQ (nv::platform::listFolder (tilde).error, "Not a directory");
}

TEST (FileFaults, FailTheCallsTheInjectorChoosesUntilTheyGo)
{
    nv::test::ScratchFolder scratch;
    // Declared outside the inner block because the injector captures it by reference and must not
    // outlive it.
    int writes = 0;
    {
        const nv::platform::ScopedFileFaults faults (
            [&] (nv::platform::FileCall call) -> std::optional<nv::platform::InjectedFault>
            {
                if (call == nv::platform::FileCall::makeFolder)
                    return nv::platform::InjectedFault { ENOSPC };

                // The counter moves only for write calls, as && skips the increment otherwise.
                // Write 1 passes, write 2 gets error 0 with the short flag set, and write 3 gets
                // EIO with the flag clear.
                if (call == nv::platform::FileCall::write && ++writes > 1)
                    return nv::platform::InjectedFault { writes == 2 ? 0 : EIO, writes == 2 };

                // An empty optional lets the real call go ahead.
                return std::nullopt;
            });

        EXPECT_EQ (nv::platform::createNewFolder (scratch / "folder"), "No space left on device");
        nv::platform::NewFile file (scratch / "file");
        EXPECT_EQ (file.write ("abc", 3), "");
        EXPECT_EQ (file.write ("def", 3), "Short write");
        EXPECT_EQ (file.write ("ghi", 3), "Input/output error");
        EXPECT_EQ (file.close(), "");
    }

    EXPECT_FALSE ((scratch / "folder").exists());
    // The file holds "abc" from the first write, "d" from the short one and nothing from the
    // third.
    EXPECT_EQ ((scratch / "file").loadFileAsString(), "abcd") << "a short write takes one byte";
    EXPECT_EQ (nv::platform::createNewFolder (scratch / "folder"), "") << "once the faults are gone";
}

TEST (ReadWholeFile, ReadsUpToTheLimitAndNothingOfALargerFile)
{
    nv::test::ScratchFolder scratch;
    nv::test::writeText (scratch / "journal", "0123456789");

    // The limit is inclusive: ten bytes fit a limit of 10, while a limit of 9 sets tooLarge and
    // returns no bytes rather than the first nine.
    const auto whole = nv::platform::readWholeFile (scratch / "journal", 10);
    EXPECT_EQ (whole.error, "");
    EXPECT_FALSE (whole.tooLarge);
    EXPECT_EQ (whole.bytes.toString(), "0123456789");

    const auto large = nv::platform::readWholeFile (scratch / "journal", 9);
    EXPECT_TRUE (large.tooLarge);
    EXPECT_EQ (large.bytes.getSize(), 0u);

    EXPECT_NE (nv::platform::readWholeFile (scratch / "missing", 10).error, "");

    // Neither a pipe, which would wait for a writer for ever, nor a folder is read.
    ASSERT_EQ (mkfifo ((scratch / "pipe").getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (nv::platform::readWholeFile (scratch / "pipe", 10).error, "Not a regular file");
    EXPECT_EQ (nv::platform::readWholeFile (scratch.get(), 10).error, "Not a regular file");
}
} // namespace
