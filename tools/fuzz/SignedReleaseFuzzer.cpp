// Arbitrary text as an update-check answer: the JSON reader and the whole envelope check.

#include "base/Failure.h"
#include "release/SignedRelease.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The update check turns the answer's bytes into text this way.
    const auto text = juce::MemoryBlock (data, size).toString();

    static const auto root = nv::singleKeyRoot (NV_TEST_PUBLIC_KEY);

    try
    {
        nv::verifySignedRelease (text, "Free", "windows-x64", nv::Expiry::checkedAt (1800000000), root);
    }
    catch (const nv::Failure&)
    {}

    return 0;
}
