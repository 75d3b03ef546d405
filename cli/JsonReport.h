#pragma once

#include "base/Failure.h"
#include "base/Installation.h"
#include "release/Release.h"

#include <nlohmann/json.hpp>

namespace nv::cli
{
/** What --json reports of the installation: its plug-in folders, the service's origin, the root
    of release keys it trusts ({"root", "expired"}, or {"unreadable": why}), each edition with the
    version installed (null when none counts) and its receipt (null when there is none, else
    {"counts", "version", "key"} or {"counts": false, "why"}), each bundle in place with the
    release it came from ({"format", "bundle", "from": {"edition", "version"} or null}), and
    whether an interrupted installation waits. Reads only, and never throws: a part that cannot be read holds why. */
nlohmann::json installationJson (const Installation& installation);

/** A release a lookup found: {"edition", "version", "channel", "signingKey", "rootVersion",
    "notes"}. */
nlohmann::json releaseJson (const Release& release);

/** {"kind": "refused", "later" or "cancelled", "reason": the Failure::Reason's name, "message"}. */
nlohmann::json failureJson (const Failure& failure);

/** The text as JSON text of UTF-8. */
nlohmann::json text (const juce::String& value);
} // namespace nv::cli
