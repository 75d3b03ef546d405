#pragma once

#include "CommandLine.h"
#include "RunOutput.h"
#include "base/Cancellation.h"
#include "base/Installation.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseChoice.h"

#include <nlohmann/json.hpp>

namespace nv::cli
{
/** What one command needs: the installation, where its lines go, its stop request, and the JSON
    document it adds what it found or did to. */
struct Run
{
    const Installation& installation;
    RunOutput& output;
    Cancellation& cancellation;
    nlohmann::json& report;
};

/** The exit code of a failure of that kind: 1 refused, 3 later, 130 cancelled. */
int exitCodeOf (Failure::Kind kind);

/** Looks up the edition's newest release as chosen and installs it, unless it is installed as its
    receipt says and no repair is asked for ("Already up to date: " + version + " / " + edition +
    "."). Returns {"edition", "version", "upToDate"}; throws what the lookup and the install throw. */
nlohmann::json bringUpToDate (const Run& run, const juce::String& edition, const ReleaseChoice& choice, bool repair);

/** The commands: each returns its exit code, or throws the failure that ends it. */
int check (const Run& run, const CommandLine& line);
int install (const Run& run, const CommandLine& line);
int uninstall (const Run& run, const CommandLine& line);
int goBack (const Run& run, const CommandLine& line);
int removeCopy (const Run& run, const CommandLine& line);
int status (const Run& run);
int recover (const Run& run);
} // namespace nv::cli
