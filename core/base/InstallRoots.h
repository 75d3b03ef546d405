#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace nv
{
/** The folders the install may write into, by plug-in format: this build has only "VST3". */
using InstallRoots = std::map<juce::String, juce::File>;
} // namespace nv
