/*
 * Gathers the files of each expected bundle into a map sorted by archive path, then derives both
 * the checksum list and the archive entries from that one map, so the two name the same files in
 * the same order. Manifest and checksum list go in ahead of the bundle files. The archive is
 * written to a temporary file that replaces the target only once complete, so a failed write
 * leaves an earlier package in place.
 */
#include "PackageBuilder.h"

#include "ReleaseSigning.h"
#include "base/Catalogue.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageFormat.h"
#include "package/SafePaths.h"

#include <map>

namespace nv::vendor
{
namespace
{
constexpr int deflateLevel = 9;

juce::String manifestText (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    auto manifest = std::make_unique<juce::DynamicObject>();
    manifest->setProperty ("publisher", vendorName);
    manifest->setProperty ("edition", edition);
    manifest->setProperty ("version", version);
    manifest->setProperty ("platform", platformDownloadValue (platform));
    // The var takes over the released object and frees it by reference count.
    return juce::JSON::toString (juce::var (manifest.release())) + "\n";
}

/** A stream over a copy of the text's UTF-8 bytes, for the archive builder to own. */
juce::InputStream* textStream (const juce::String& text)
{
    // The copy matters: the memory block dies with this statement, while the stream is read only
    // when the archive is written.
    return new juce::MemoryInputStream (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), true);
}

/** Every file of a bundle by its path inside the package root, refusing links: a package must
    carry files, never references to somewhere else. */
std::map<juce::String, juce::File> bundleFiles (const juce::File& bundle, const juce::String& bundlePath)
{
    requireThat (bundle.isDirectory() && ! bundle.isSymbolicLink(),
                 "Missing bundle folder: " + bundle.getFullPathName());

    std::map<juce::String, juce::File> files;

    // Folders are listed too, so that a linked folder meets the link check. Hidden files are
    // passed over and reach neither the checksums nor the archive.
    for (const auto& entry :
         juce::RangedDirectoryIterator (bundle, true, "*",
                                        juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto file = entry.getFile();
        requireThat (! file.isSymbolicLink(), "Bundles must not hold links: " + file.getFullPathName());

        if (entry.isDirectory())
            continue;

        // On Windows, Contents\a.dll in VST3/Rovenna.vst3 becomes
        // VST3/Rovenna.vst3/Contents/a.dll.
        const auto path = bundlePath + "/" + file.getRelativePathFrom (bundle).replaceCharacter ('\\', '/');
        requireThat (isSafeArchivePath (path), "The installer would refuse this path: " + path);
        files[path] = file;
    }

    // A bundle holding nothing but folders counts as empty too.
    requireThat (! files.empty(), "Empty bundle folder: " + bundle.getFullPathName());
    return files;
}
} // namespace

juce::String buildPackage (const juce::String& edition, const juce::String& version, const juce::String& platform,
                           const juce::File& bundlesFolder, const juce::File& outFile)
{
    requireValidIdentity (edition, version, platform);

    std::map<juce::String, juce::File> files;

    // Drops the first path segment to find the source: VST3/Rovenna.vst3 is read from Rovenna.vst3
    // in bundlesFolder.
    for (const auto& bundlePath : expectedBundlePaths (edition, version, platform))
        files.merge (bundleFiles (bundlesFolder.getChildFile (bundlePath.fromFirstOccurrenceOf ("/", false, false)),
                                  bundlePath));

    juce::String checksums;

    // Checksum paths leave out the root folder that the archive entries carry.
    for (const auto& [path, file] : files)
        checksums << checksumRecord (fileSha256Hex (file), path) << "\n";

    const auto root = packageBaseName (edition, version, platform) + "/";
    const auto now = juce::Time::getCurrentTime();
    juce::ZipFile::Builder zip;
    zip.addEntry (textStream (manifestText (edition, version, platform)), deflateLevel, root + manifestFileName, now);
    zip.addEntry (textStream (checksums), deflateLevel, root + checksumListFileName, now);

    // Files are only queued here and read by writeToStream, so they must stay as they were when
    // hashed.
    for (const auto& [path, file] : files)
        zip.addFile (file, deflateLevel, root + path);

    juce::TemporaryFile temporary (outFile);
    {
        // The inner scope closes the stream before the file is moved over the target.
        juce::FileOutputStream out (temporary.getFile());
        // Flushing comes before the status check because buffered bytes may fail only then.
        requireThat (out.openedOk() && zip.writeToStream (out, nullptr) && (out.flush(), out.getStatus().wasOk()),
                     "Cannot write " + outFile.getFullPathName());
    }
    requireThat (temporary.overwriteTargetFileWithTemporary(), "Cannot write " + outFile.getFullPathName());
    return fileSha256Hex (outFile);
}
} // namespace nv::vendor
