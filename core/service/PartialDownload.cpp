#include "service/PartialDownload.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "base/StandardJson.h"
#include "files/DestinationSafety.h"
#include "platform/Sha256.h"
#include "service/AnswerStatus.h"

namespace nv
{
namespace
{
constexpr const char* downloadPrefix = "download-";
constexpr juce::int64 maxRecordBytes = 1024;

/** The lock of a package's partial download in one state folder: machines under test, and
    installers given other state folders, each have their own. */
juce::String ownerLockName (const juce::File& stateFolder, const juce::String& sha256)
{
    platform::Sha256 name;
    const auto text = stateFolder.getFullPathName() + "\n" + sha256;
    name.add (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return "NorvaneInstallerDownload-" + name.hex().substring (0, 32);
}
} // namespace

juce::String partialDownloadName (const juce::String& sha256)
{
    return downloadPrefix + sha256 + ".part";
}

juce::String partialRecordName (const juce::String& sha256)
{
    return downloadPrefix + sha256 + ".json";
}

PartialDownload::PartialDownload (const juce::File& stateFolder, const juce::String& sha256)
    : data (stateFolder.getChildFile (partialDownloadName (sha256))),
      record (stateFolder.getChildFile (partialRecordName (sha256)))
{
    if (! isLowerHex (sha256, 64) || ! stateFolder.isDirectory())
        return;

    try
    {
        owned = owner.tryAcquire (ownerLockName (stateFolder, sha256));
    }
    catch (const Failure&)
    {
        return;
    }

    if (! owned)
        return;

    const auto listing = platform::listFolder (stateFolder);

    for (const auto& entry : listing.entries)
    {
        const auto& name = entry.name;
        const auto digest =
            name.fromFirstOccurrenceOf (downloadPrefix, false, false).upToFirstOccurrenceOf (".", false, false);

        if (entry.kind != platform::EntryKind::file || ! name.startsWith (downloadPrefix) || digest == sha256
            || ! isLowerHex (digest, 64)
            || (name != partialDownloadName (digest) && name != partialRecordName (digest)))
            continue;

        // Held while deleting, so that no run takes that download over meanwhile.
        platform::NamedLock other;

        try
        {
            if (other.tryAcquire (ownerLockName (stateFolder, digest)))
                platform::deleteTree (listing.fileOf (entry));
        }
        catch (const Failure&)
        {
            // Another run's download, or none that this machine can tell: it stays.
        }
    }
}

PartialDownload::~PartialDownload() = default;

void PartialDownload::resumeInto (ReceivedBody& body, juce::int64 byteLimit)
{
    if (! owned)
        return;

    const auto text = readStateFile (record, maxRecordBytes);
    const auto kept = text.has_value() ? readStandardJson (*text) : std::nullopt;

    if (! kept.has_value() || ! kept->isObject())
        return;

    const auto validator = kept->getProperty ("validator", {});
    const auto bytes = kept->getProperty ("bytes", {});

    if (! validator.isString() || ! isUsableValidator (validator.toString()) || ! (bytes.isInt() || bytes.isInt64())
        || (juce::int64) bytes <= 0 || (juce::int64) bytes >= byteLimit)
        return;

    const auto count = (juce::int64) bytes;
    platform::FileReader reader (data);

    if (reader.size() < count)
        return;

    body.block.ensureSize ((size_t) count);

    for (juce::int64 read = 0; read < count;)
    {
        const auto got = reader.read (static_cast<char*> (body.block.getData()) + read, (size_t) (count - read));

        if (got <= 0)
            return;

        read += got;
    }

    body.held = count;
    body.validator = validator.toString();
}

void PartialDownload::keep (const ReceivedBody& body)
{
    if (! owned || ! isUsableValidator (body.validator))
        return;

    // The first write of a run, or of a body begun again, starts a new file: what is on the disk
    // then is another run's or another body's.
    if (file == nullptr || body.starts != startsWritten || body.held < written)
    {
        file.reset();
        written = 0;
        startsWritten = body.starts;

        if (! platform::deleteTree (data) || ! platform::deleteTree (record))
            return;

        file = std::make_unique<platform::NewFile> (data);

        if (file->creationError().isNotEmpty())
        {
            file.reset();
            return;
        }
    }

    if (body.held == written)
        return;

    if (file->write (static_cast<const char*> (body.block.getData()) + written, (size_t) (body.held - written))
            .isNotEmpty()
        || file->sync().isNotEmpty())
    {
        file.reset();
        return;
    }

    written = body.held;

    auto kept = std::make_unique<juce::DynamicObject>();
    kept->setProperty ("validator", body.validator);
    kept->setProperty ("bytes", written);

    try
    {
        writeStateFile (record, juce::JSON::toString (juce::var (kept.release()), true));
    }
    catch (const Failure&)
    {
        file.reset();
    }
}

void PartialDownload::discard()
{
    if (! owned)
        return;

    file.reset();
    platform::deleteTree (record);
    platform::deleteTree (data);
    written = 0;
}
} // namespace nv
