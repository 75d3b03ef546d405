// Arbitrary bytes as a downloaded package, through the whole verification and staging.

#include "FuzzStaging.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    nv::fuzz::stageAsSigned (juce::MemoryBlock (data, size));
    return 0;
}
