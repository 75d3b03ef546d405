#pragma once

#include "package/ArchiveDirectory.h"
#include "package/PluginBinary.h"
#include "package/StagingPool.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace nv
{
/** The checksum list: each record's path, relative to the root folder, with its digest. */
using ChecksumTable = std::map<juce::String, juce::String>;

/** Throws "Archive manifest does not match the signed release." unless the manifest names the
    vendor, the release's edition and version and its platform's download value, and "Invalid
    service metadata." when it is no JSON object or array. */
void checkManifest (const juce::String& text, const Release& release);

/** The records of a checksum list. Lines end at LF, CR LF or a lone CR; empty lines are skipped,
    and every other line must be a digest, two spaces and a path, with nothing around them.
    Throws "Invalid bundle checksum record." for a line of another form or a list that is not
    UTF-8 text, and "Invalid bundle checksum path." for an unsafe path, a digest that is not 64
    lowercase hexadecimal characters, or a path listed twice. */
ChecksumTable parseChecksumList (const juce::String& text);

/** True when relativePath lies inside one of the bundles: it begins with a bundle path and
    "/". A bundle path itself is not inside. Case-sensitive. */
bool isInsideAnyBundle (const juce::StringArray& bundlePaths, const juce::String& relativePath);

/** The message for a failed file operation, on four lines joined by CR LF: the message, the
    full path, "Path length: " with its length in characters, and the system's error text. */
juce::String pathFailureMessage (const juce::String& message, const juce::File& file, const juce::Result& result);

/** Creates the staging folder, which must not exist yet, nor lie under a link. Throws what
    rejectLinkedDestination throws, "Staging directory already exists." and "Cannot create
    staging directory.". */
void createStagingFolder (const juce::File& stagingFolder);

/** The archive's files that lie inside the bundles, in the directory's order. */
std::vector<FileToStage> bundleFilesOf (juce::ZipFile& archive, const ArchiveDirectory& directory,
                                        const juce::String& rootName, const juce::StringArray& bundlePaths);

/** Stages one file from the archive, failing, in this order, for a file without a checksum
    record, a linked destination, a folder that cannot be made, an entry that cannot be read, a
    file that cannot be written or is not as long as declared, and data that does not match its
    record. The data is hashed as it is written, never read back. */
void stageArchiveFile (juce::ZipFile& archive, const FileToStage& file, const ChecksumTable& checksums,
                       StagingTarget& target);

/** Reads one file's entry as stageArchiveFile does and writes nothing: fails for a file without
    a checksum record, an entry that cannot be read or is not as long as declared, and data that
    does not match its record. */
void proveArchiveFile (juce::ZipFile& archive, const FileToStage& file, const ChecksumTable& checksums);

/** Stages one file by copying the installed file, hashed as it is copied: true when the copy
    holds the declared size and the record's digest. Otherwise (a file that differs, cannot be
    read, or changes while it is read) deletes the copy and returns false, so that the file is
    staged from the archive instead. Fails as stageArchiveFile does for a file without a
    checksum record, a linked destination, a folder that cannot be made and a copy that cannot
    be written. */
bool stageInstalledCopy (const juce::File& installed, const FileToStage& file, const ChecksumTable& checksums,
                         StagingTarget& target);

/** The checks once every bundle file is staged, in this order: every record inside a bundle has
    its file among the archive's ("Missing bundle file."); each bundle, in order, is a folder
    holding a file ("Missing plugin bundle.") and, with BinaryCheck::windowsX64, holds a Windows
    x64 binary. Then writes "signed-release.json", the release's signed envelope. */
void finishStaging (const ChecksumTable& checksums, const std::vector<FileToStage>& files,
                    const juce::StringArray& bundlePaths, const Release& release, const juce::File& stagingFolder,
                    BinaryCheck binaryCheck);
} // namespace nv
