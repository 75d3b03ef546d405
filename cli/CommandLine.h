#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace nv::cli
{
/** What a command line asks for. */
struct CommandLine
{
    /** check, install, update, uninstall, go-back, remove-copy, status or recover. */
    juce::String command;
    /** In the catalogue's own spelling, whatever case it was written in; empty for a command
        that takes none. */
    juce::String edition;
    bool repair = false;
    /** Betas as well as stable releases, for check and install. */
    bool beta = false;
    /** One JSON document on standard output, the lines on standard error. */
    bool json = false;
    /** Where the run's diagnostics file goes, as written; empty for none. */
    juce::String logFile;
};

/** What the command line asks for, or, in problem, what is wrong with it: the arguments after the
    program's name. The options follow the command, in any order. */
struct ParsedCommandLine
{
    std::optional<CommandLine> commandLine;
    juce::String problem;
};

ParsedCommandLine parseCommandLine (const juce::StringArray& args);

/** The usage text that --help prints and a usage error follows: the commands, their options, the
    JSON document and the exit codes. */
extern const char* const usage;
} // namespace nv::cli
