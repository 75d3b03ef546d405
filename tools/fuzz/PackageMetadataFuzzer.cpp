// Arbitrary text as the manifest and the checksum list of an otherwise good package. The input
// is the manifest, a zero byte, then the checksum list; the package also holds both bundles of
// a Free 1.4.0 release, each with a small x64 binary.

#include "FuzzStaging.h"
#include "base/Catalogue.h"
#include "package/PackageFormat.h"

namespace
{
juce::MemoryBlock pluginBinary()
{
    juce::MemoryBlock bytes (0x90, true);
    auto* b = static_cast<char*> (bytes.getData());
    b[0] = 'M', b[1] = 'Z', b[0x3c] = (char) 0x80;
    b[0x80] = 'P', b[0x81] = 'E', b[0x84] = 0x64, b[0x85] = (char) 0x86;
    return bytes;
}

void addEntry (juce::ZipFile::Builder& zip, const juce::String& name, const void* data, size_t size)
{
    zip.addEntry (new juce::MemoryInputStream (data, size, true), 0, name, juce::Time (2026, 0, 1, 0, 0));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto split = std::find (text, text + size, '\0');
    static const auto root = nv::packageBaseName ("Free", "1.4.0", "windows-x64") + "/";
    static const auto binary = pluginBinary();
    static const auto binaryPaths = []
    {
        juce::StringArray paths;

        for (const auto& bundle : nv::expectedBundlePaths ("Free", "1.4.0", "windows-x64"))
            paths.add (root + bundle + "/Contents/x86_64-win/" + bundle.fromFirstOccurrenceOf ("/", false, false));

        return paths;
    }();

    juce::ZipFile::Builder zip;
    addEntry (zip, root + nv::manifestFileName, text, (size_t) (split - text));

    if (split != text + size)
        addEntry (zip, root + nv::checksumListFileName, split + 1, (size_t) (text + size - split - 1));

    for (const auto& path : binaryPaths)
        addEntry (zip, path, binary.getData(), binary.getSize());

    juce::MemoryOutputStream package;
    zip.writeToStream (package, nullptr);
    nv::fuzz::stageAsSigned (package.getMemoryBlock());
    return 0;
}
