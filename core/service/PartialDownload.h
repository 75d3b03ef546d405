#pragma once

#include "platform/FileSystem.h"
#include "platform/NamedLock.h"
#include "service/BodyReader.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace nv
{
/** The name of the file that keeps the bytes received of the package with the digest, in the
    state folder, and of the record beside it: the validator to continue under and how many of
    the bytes are on the disk. */
juce::String partialDownloadName (const juce::String& sha256);
juce::String partialRecordName (const juce::String& sha256);

/** The bytes of one signed package received so far, kept in the state folder so that a later
    run continues a download that a Cancel, a cut, a crash or a reboot ended. The bytes are a
    cache and never trusted: only the whole package's digest proves them. One run owns a
    package's partial download at a time; a run that finds another owning it keeps nothing. A
    failure to read or write one is never the install's failure: the download goes on from
    memory, or from the first byte. */
class PartialDownload
{
public:
    /** Takes the partial download of the package with the digest, and deletes those of other
        packages that no run owns. Without a state folder to keep it in, keeps nothing. */
    PartialDownload (const juce::File& stateFolder, const juce::String& sha256);
    ~PartialDownload();

    /** Puts what an earlier run kept, and the validator it was received under, into the empty
        body; puts nothing unless it kept fewer than byteLimit bytes under a validator. */
    void resumeInto (ReceivedBody& body, juce::int64 byteLimit);

    /** Writes what the body holds beyond what is on the disk, flushes it, then the record. A body
        begun again from its first byte is written from there; one without a validator is not
        kept, since nothing could continue it. */
    void keep (const ReceivedBody& body);

    /** Deletes the partial download: the package arrived whole, or its bytes proved wrong. */
    void discard();

private:
    juce::File data, record;
    platform::NamedLock owner;
    bool owned = false;
    std::unique_ptr<platform::NewFile> file;
    juce::int64 written = 0;
    int startsWritten = 0;
    JUCE_DECLARE_NON_COPYABLE (PartialDownload)
};
} // namespace nv
