#pragma once

#include "base/Failure.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** The deepest nesting of objects and arrays a document may have. No document of the service
    or of the installer's state nests deeper than a few levels, and a var tree is taken apart
    and written out by recursion. */
constexpr int maxJsonNesting = 64;

/** Reads standard JSON (RFC 8259) into JUCE's var: objects as DynamicObjects in the order of
    their members, arrays, strings, integers (int when they fit 32 bits, else int64), other
    numbers as doubles, booleans and null. Returns nothing for any text that is not standard
    JSON, and for what a var cannot hold as written: a byte-order mark, a member name given twice
    in one object or empty, a zero character in a string, an integer outside 64 bits, a number
    out of a double's range, nesting deeper than maxJsonNesting. */
std::optional<juce::var> readStandardJson (const juce::String& text);

/** A document of the service or of the installer's state: standard JSON as readStandardJson
    takes it that is an object or an array (a member read from an array reads as missing).
    Throws Failure with the message and reason given for any other text. */
juce::var readJsonDocument (const juce::String& text, const char* failureMessage,
                            Failure::Reason reason = Failure::Reason::other);
} // namespace nv
