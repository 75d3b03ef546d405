/*
 * Starts the installer as a child process with `--preview=<path>` and checks the image it leaves
 * on disk. The tests share two helpers: one runs the program without a display and returns its
 * result, the other reads the written file back, first as raw bytes and then as a decoded image.
 * Between them the tests cover how the path is taken from the command line, how an existing file
 * is replaced and what happens with an empty path. Each test works in its own scratch folder.
 */
#include "fixtures/Scratch.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using nv::test::ScratchFolder;

/** Runs the installer with the arguments and no display: the preview must need none. */
nv::test::ProcessResult runInstaller (const juce::StringArray& arguments, const juce::File& workingFolder = {})
{
    // Must stay in scope until runProcess returns, since the child gets its environment when it
    // starts.
    const nv::test::ScopedEnvironment noDisplay ("DISPLAY", std::nullopt);
    juce::StringArray command { NV_INSTALLER };
    command.addArray (arguments);
    return nv::test::runProcess (command, workingFolder, 60000);
}

juce::uint32 pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

/** Checks the file is the PNG of the initial view: size, 8-bit RGBA, opaque, background and
    divider where they belong. */
void expectInitialViewPng (const juce::File& file)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), 33
    // together. This keeps the reads of b[24] and b[25] below in range: width fills bytes 16 to
    // 19, height 20 to 23, then come depth and colour type.
    ASSERT_GT (bytes.getSize(), 33u);
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    EXPECT_EQ (juce::MemoryBlock (b, 8), juce::MemoryBlock ("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ (b[24], 8) << "bit depth";
    EXPECT_EQ (b[25], 6) << "colour type RGBA";

    const auto image = juce::PNGImageFormat::loadFrom (file);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 650);
    ASSERT_EQ (image.getHeight(), 570);

    // ASSERT ends the helper at the first bad pixel, so a transparent image gives one failure
    // instead of 370500.
    for (int y = 0; y < 570; ++y)
        for (int x = 0; x < 650; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << "at " << x << ", " << y;

    for (const auto& corner : { juce::Point<int> (0, 0), { 649, 0 }, { 0, 569 }, { 649, 569 } })
        EXPECT_EQ (pixel (image, corner.x, corner.y), 0xff11151bu) << corner.toString();

    for (int x = 28; x < 622; ++x)
        ASSERT_EQ (pixel (image, x, 108), 0xff344151u) << "divider at x = " << x;

    // One pixel beyond each end and one row above and below: the divider is exactly x 28 to 621
    // and one pixel high.
    EXPECT_EQ (pixel (image, 27, 108), 0xff11151bu);
    EXPECT_EQ (pixel (image, 622, 108), 0xff11151bu);
    EXPECT_EQ (pixel (image, 300, 107), 0xff11151bu);
    EXPECT_EQ (pixel (image, 300, 109), 0xff11151bu);
}

TEST (Preview, RendersTheInitialViewWithoutADisplay)
{
    ScratchFolder scratch;
    const auto target = scratch / "view.png";
    const auto result = runInstaller ({ "--preview=" + target.getFullPathName() });

    EXPECT_EQ (result.exitCode, 0) << result.err;
    expectInitialViewPng (target);
}

TEST (Preview, TakesEverythingAfterTheOptionAsThePath)
{
    ScratchFolder scratch;
    const auto folder = (scratch / "with blanks").getFullPathName();
    ASSERT_TRUE (juce::File (folder).createDirectory().wasOk());

    // Separate arguments are rejoined with a blank, so "split" and "over.png" name one file. In
    // the last row the opening quote goes, but the second one stays in the name because text
    // follows it.
    struct Row
    {
        juce::StringArray arguments;
        juce::String expectedFile;
    };

    // clang-format off
    for (const auto& row : { Row { { "--preview=" + folder + "/one piece.png" }, "one piece.png" },
                             Row { { "--preview=" + folder + "/split", "over.png" }, "split over.png" },
                             Row { { "--preview=\"" + folder + "/double.png\"" }, "double.png" },
                             Row { { "--preview='" + folder + "/single.png'" }, "single.png" },
                             Row { { "--preview=\"" + folder + "/then.png\"", "--verbose" }, "then.png\" --verbose" } })
    // clang-format on
    {
        const auto result = runInstaller (row.arguments);
        EXPECT_EQ (result.exitCode, 0) << row.arguments.joinIntoString (" ");
        expectInitialViewPng (juce::File (folder).getChildFile (row.expectedFile));
    }

    const auto relative = runInstaller ({ "--preview=relative view.png" }, juce::File (folder));
    EXPECT_EQ (relative.exitCode, 0);
    expectInitialViewPng (juce::File (folder).getChildFile ("relative view.png"));
}

TEST (Preview, ReplacesAnExistingLongerFileWhole)
{
    ScratchFolder scratch;
    const auto target = scratch / "old.png";
    // Overwriting in place would leave the size at 4194304 bytes with a readable PNG in front,
    // which decoding alone could miss; hence the size check.
    const juce::MemoryBlock longer (4 * 1024 * 1024, true);
    ASSERT_TRUE (target.replaceWithData (longer.getData(), longer.getSize()));

    EXPECT_EQ (runInstaller ({ "--preview=" + target.getFullPathName() }).exitCode, 0);
    EXPECT_LT (target.getSize(), (juce::int64) longer.getSize());
    expectInitialViewPng (target);
}

TEST (Preview, WithNothingAfterTheOptionWritesNothing)
{
    ScratchFolder scratch;
    // Running inside the scratch folder makes a file written to a relative path show up in the
    // count below.
    const auto result = runInstaller ({ "--preview=" }, scratch.get());

    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (scratch.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}
} // namespace
