#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The option that renders the initial view into a PNG file instead of opening the window. */
constexpr const char* previewOption = "--preview=";

/** The command line as the program reads it: the raw text after the program's path. On Linux,
    where JUCE rebuilds it from argv and quotes arguments that hold blanks, the arguments are
    joined by single blanks as they came. */
juce::String applicationCommandLine (const juce::String& frameworkCommandLine);

/** Everything after "--preview=", with one pair of quotes removed the framework's way (a leading
    quote, then a trailing one); blanks and further options belong to the path. */
juce::String previewPath (const juce::String& commandLine);

/** Renders a fresh idle view into a 650 x 570 RGBA PNG at the path, relative paths resolved
    against the working folder, replacing any earlier content whole. An empty path or a file
    that cannot be written produces nothing and reports nothing. */
void writePreview (const juce::String& path);
