#include "fixtures/Scratch.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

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
} // namespace
