#include "fixtures/Scratch.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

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

    nv::test::writeText (scratch / "a.json", "a");
    nv::test::writeText (scratch / "b.json", "b");
    EXPECT_EQ (nv::platform::renameEntry (scratch / "a.json", scratch / "b.json"), "File exists");
    EXPECT_EQ ((scratch / "b.json").loadFileAsString(), "b");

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
    ASSERT_EQ (symlink ("nowhere", (scratch / "link").getFullPathName().toRawUTF8()), 0);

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
    EXPECT_EQ (nv::platform::createNewFile (scratch / "missing/new"), "No such file or directory");
}
} // namespace
