// norvane-installer-cli: the installer without its window, for scripts and administrators. It
// prints the lines the window shows, never asks for input, and exits with 0 on success, 1 on a
// failure (its message on standard error), 2 on a usage error, 3 on a failure that may pass if
// the same command is run again later, and 130 when Ctrl+C stopped it before anything changed.

#include "CommandLine.h"
#include "Commands.h"
#include "JsonReport.h"
#include "Update.h"
#include "base/ProductVersion.h"
#include "install/ThisMachine.h"
#include "platform/Interrupt.h"
#include "platform/ProgramArguments.h"

#include <iostream>

namespace
{
constexpr int usageError = 2;

int runCommand (const nv::cli::Run& run, const nv::cli::CommandLine& line)
{
    const auto& command = line.command;

    if (command == "check")
        return nv::cli::check (run, line);

    if (command == "install")
        return nv::cli::install (run, line);

    if (command == "update")
        return nv::cli::update (run);

    if (command == "uninstall")
        return nv::cli::uninstall (run, line);

    if (command == "go-back")
        return nv::cli::goBack (run, line);

    if (command == "remove-copy")
        return nv::cli::removeCopy (run, line);

    return command == "status" ? nv::cli::status (run) : nv::cli::recover (run);
}

/** The file --log names, from the working folder when it is relative. */
juce::File logFileOf (const nv::cli::CommandLine& line)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (line.logFile);
}
} // namespace

int main (int argc, char* argv[])
{
    const auto args = nv::platform::programArguments (argc, argv);

    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        std::cout << nv::cli::usage;
        return 0;
    }

    if (args.size() == 1 && args[0] == "--version")
    {
        std::cout << "norvane-installer-cli " << nv::productVersion << "\n";
        return 0;
    }

    const auto parsed = nv::cli::parseCommandLine (args);

    if (! parsed.commandLine.has_value())
    {
        std::cerr << "norvane-installer-cli: " << parsed.problem << "\n" << nv::cli::usage;

        // A script that asked for a document gets one, whatever else it got wrong.
        if (args.contains ("--json"))
            std::cout << nlohmann::json { { "command", args[0].toStdString() },
                                          { "ok", false },
                                          { "installer", nv::productVersion },
                                          { "failure",
                                            { { "kind", "usage" },
                                              { "reason", "usage" },
                                              { "message", parsed.problem.toStdString() },
                                              { "advice", "" } } } }
                             .dump (2, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;

        return usageError;
    }

    const auto& line = *parsed.commandLine;

    // Ctrl+C stops a lookup, a download or staging, which change nothing; a transaction, once
    // begun, runs to its end, as does a recovery, which never looks at the request.
    nv::Cancellation cancellation;
    nv::platform::
        routeInterruptsTo (cancellation,
                           "The installer is committing its changes and cannot be stopped; it ends shortly.\n");

    nv::cli::RunOutput output (line.json);
    nlohmann::json report { { "command", line.command.toStdString() }, { "installer", nv::productVersion } };
    std::optional<nv::Installation> installation;
    juce::String noInstallation;
    int exitCode = 0;

    try
    {
        installation = nv::thisMachine();
        exitCode = runCommand ({ *installation, output, cancellation, report }, line);
    }
    catch (const nv::Failure& failure)
    {
        output.failure (failure);
        report["failure"] = nv::cli::failureJson (failure);
        exitCode = nv::cli::exitCodeOf (failure.kind);
        noInstallation = juce::String::fromUTF8 (failure.what());
    }
    catch (const std::exception& failure)
    {
        const nv::Failure unexpected (juce::String::fromUTF8 (failure.what()));
        output.failure (unexpected);
        report["failure"] = nv::cli::failureJson (unexpected);
        exitCode = nv::cli::exitCodeOf (unexpected.kind);
        noInstallation = juce::String::fromUTF8 (failure.what());
    }

    if (line.json)
    {
        report["ok"] = exitCode == 0;

        if (installation.has_value())
            report["installation"] = nv::cli::installationJson (*installation);

        std::cout << report.dump (2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    }

    if (line.logFile.isNotEmpty())
    {
        const auto file = logFileOf (line);

        if (const auto why = output.log().writeTo (file, installation, noInstallation); why.isNotEmpty())
            std::cerr << "Could not write the installer log to " << file.getFullPathName() << ": " << why << std::endl;
    }

    return exitCode;
}
