/*
 * Pins down which archive entry paths isSafeArchivePath accepts and that matchesPattern judges a
 * text as a whole. A table pairs paths with their expected verdicts and drives one parameterised
 * test, which prints a failing row through the stream operator below. The length bound has its own
 * test, because such paths have to be built and measured first. Texts with characters outside
 * ASCII go through one helper that decodes them as UTF-8.
 */
#include "package/SafePaths.h"

#include <gtest/gtest.h>

namespace
{
struct PathCase
{
    juce::String path;
    bool safe;
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the namespace
// of PathCase. Tab and DEL are spelled out as escapes, since neither would be visible in a failure
// message.
std::ostream& operator<< (std::ostream& out, const PathCase& row)
{
    return out << "\"" << row.path.replace ("\t", "\\t").replace ("\x7f", "\\x7f") << "\"";
}

// The plain const char* constructor of juce::String is meant for ASCII, so bytes above 127 need
// their encoding named. The two bytes c3 a9 become one character here.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

class SafePath : public testing::TestWithParam<PathCase>
{
};

// Many rows are near misses that fix an edge: com1 is refused while COM0 and COM10 pass.
TEST_P (SafePath, JudgesPath)
{
    EXPECT_EQ (nv::isSafeArchivePath (GetParam().path), GetParam().safe);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Table, SafePath,
    testing::Values (
        PathCase { "VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3", true },
        PathCase { utf8 ("\xc3\xa9" "clair/" "\xc3\xa9" "t" "\xc3\xa9" ".txt"), true },
        PathCase { "a..b/.hidden/ lead", true },
        PathCase { "", false },
        PathCase { "/VST3", false },
        PathCase { "VST3\\a", false },
        PathCase { "C:a", false },
        PathCase { "a//b", false },
        PathCase { "a/", false },
        PathCase { "./a", false },
        PathCase { "a/../b", false },
        PathCase { "a/..", false },
        PathCase { "a/b.", false },
        PathCase { "a/b ", false },
        PathCase { "a/b\tc", false },
        PathCase { "a/b\x7f", false },
        PathCase { "a/b?", false },
        PathCase { "a/*", false },
        PathCase { "a/<b>", false },
        PathCase { "a/\"b\"", false },
        PathCase { "a|b", false },
        // Device names, in any case, with any extension and blanks before the first dot.
        PathCase { "con", false },
        PathCase { "Con.txt", false },
        PathCase { "aux.tar.gz", false },
        PathCase { "NUL .log", false },
        PathCase { "prn", false },
        PathCase { "com1", false },
        PathCase { "lpt9.dat", false },
        PathCase { "a/nul/b", false },
        // Windows opens COM and LPT ports numbered with superscript digits too.
        PathCase { utf8 ("COM\xc2\xb9"), false },
        PathCase { utf8 ("com\xc2\xb2.txt"), false },
        PathCase { utf8 ("a/Lpt\xc2\xb3/b"), false },
        PathCase { utf8 ("COM\xc2\xb9x"), true },
        PathCase { utf8 ("COM\xe2\x81\xb4"), true },
        PathCase { "COM0", true },
        PathCase { "COM10", true },
        PathCase { "LPT", true },
        PathCase { "CONSOLE", true },
        PathCase { "con_x", true },
        PathCase { "xcon", true }));

TEST (SafePath, BoundIsSevenHundredCharactersNotBytes)
{
    const auto component = juce::String::repeatedString ("a", 99);
    // clang-format on
    auto exactly700 = juce::StringArray { component, component, component, component, component, component, component }
                          .joinIntoString ("/");
    // Seven components of 99 characters and six slashes make 699, so a single b is added.
    exactly700 += juce::String::repeatedString ("b", 700 - exactly700.length());
    ASSERT_EQ (exactly700.length(), 700);
    EXPECT_TRUE (nv::isSafeArchivePath (exactly700));
    EXPECT_FALSE (nv::isSafeArchivePath (exactly700 + "c"));

    // 349 + 1 + 350 gives 700 characters, but 698 + 1 + 700 gives 1399 bytes, so a bound counted
    // in bytes would refuse this path.
    const auto twoByteCharacters = juce::String::repeatedString (utf8 ("\xc3\xa9"), 350);
    const auto path = twoByteCharacters.dropLastCharacters (1) + "/" + twoByteCharacters;
    ASSERT_EQ (path.getNumBytesAsUTF8(), 1399u);
    EXPECT_TRUE (nv::isSafeArchivePath (path)) << "700 characters in 1399 bytes";
}

TEST (MatchesPattern, MatchesTheWholeText)
{
    const auto digest = juce::String::repeatedString ("0123456789abcdef", 4);
    EXPECT_TRUE (nv::matchesPattern (digest, "[a-f0-9]{64}"));
    EXPECT_FALSE (nv::matchesPattern (digest.dropLastCharacters (1), "[a-f0-9]{64}"));
    EXPECT_FALSE (nv::matchesPattern (digest + "a", "[a-f0-9]{64}"));
    EXPECT_FALSE (nv::matchesPattern (digest.replaceCharacter ('a', 'A'), "[a-f0-9]{64}"));
    // In some regex dialects a closing $ also matches before a final newline; here the newline
    // counts as a 65th character.
    EXPECT_FALSE (nv::matchesPattern (digest + "\n", "[a-f0-9]{64}"));
    EXPECT_FALSE (nv::matchesPattern (utf8 ("\xc3\xa9"), "[a-z]{1,2}"));
}
} // namespace
