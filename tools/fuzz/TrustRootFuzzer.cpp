// Arbitrary text as the next root a release service offers: the size bound, the JSON reader,
// the document's form and the signature counts, after a root 1 whose one root key is the tests'.

#include "base/Failure.h"
#include "release/TrustRoot.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const nv::TrustRoot root1 { 1, 0, 1, { NV_TEST_PUBLIC_KEY }, { NV_TEST_PUBLIC_KEY }, {}, {} };

    // The update check turns the answer's bytes into text this way.
    const auto text = juce::MemoryBlock (data, size).toString();

    try
    {
        nv::acceptNextRoot (root1, text);
    }
    catch (const nv::Failure&)
    {}

    return 0;
}
