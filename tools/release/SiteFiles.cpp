/*
 * Creates, links, replaces and removes the files of a site through POSIX calls and the platform
 * layer. A new file goes through createFile, writeAll and syncAndClose in that order, so that it
 * is whole and on the disk before its writer returns. Failures there are thrown with the system's
 * cause, while removeTree and replaceSiteFile return theirs as text, which lets a caller carry on.
 */
#include "SiteFiles.h"

#include "base/Failure.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace nv::vendor
{
namespace
{
// One mebibyte a read, so that a large package is copied without being held whole in memory.
constexpr size_t copyChunkBytes = 1 << 20;

juce::String causeOf (int error)
{
    return juce::String (std::strerror (error));
}

/** A full disk is named as such: a short write alone would read as the file's fault. */
[[noreturn]] void throwNotWritten (const juce::File& file, int error)
{
    // The error comes in as a parameter because building the message may change errno. A spent
    // quota (EDQUOT) counts as a full disk.
    if (error == ENOSPC || error == EDQUOT)
        throw Failure ("No room left for " + file.getFullPathName() + ": " + causeOf (error)
                       + ". The site's file system must hold two trees: twice the packages offered.");

    throw Failure ("Cannot write " + file.getFullPathName() + ": " + causeOf (error) + ".");
}

/** Closes the descriptor as it goes. */
struct Descriptor
{
    explicit Descriptor (int descriptor) : fd (descriptor) {}

    ~Descriptor()
    {
        if (fd >= 0)
            close (fd);
    }

    /** Closes it now, for the error a close may report. */
    int closeNow() { return close (std::exchange (fd, -1)); }

    // -1 when opening failed or closeNow has run; the destructor then does nothing. closeNow sets
    // it before it closes, so a close that fails is not tried again on a number the system may
    // have given to another file.
    int fd;
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

int createFile (const juce::File& file)
{
    // O_EXCL makes an existing name an error, a link included, so nothing already there is
    // overwritten. The mode is still narrowed by the process's umask.
    const int fd =
        open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

    if (fd < 0)
        throwNotWritten (file, errno);

    return fd;
}

/** Writes on until the system has taken every byte: a write the disk cuts short is followed by
    one that tells why. */
void writeAll (int fd, const void* data, size_t size, const juce::File& file)
{
    // With 10 bytes to write and 6 taken, done is 6 and the next call offers the last 4. An
    // interrupted call (EINTR) is repeated with done unchanged, and a call that takes nothing is
    // turned into EIO, as it could otherwise repeat for ever.
    for (size_t done = 0; done < size;)
    {
        const auto wrote = write (fd, static_cast<const char*> (data) + done, size - done);

        if (wrote > 0)
            done += (size_t) wrote;
        else if (wrote == 0)
            throwNotWritten (file, EIO);
        else if (errno != EINTR)
            throwNotWritten (file, errno);
    }
}

void syncAndClose (Descriptor& out, const juce::File& file)
{
    // When fsync fails the close is skipped, so errno is still that of fsync, and the destructor
    // closes the descriptor.
    if (fsync (out.fd) != 0 || out.closeNow() != 0)
        throwNotWritten (file, errno);
}

void copyFile (const juce::File& from, const juce::File& to)
{
    const Descriptor in (open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    requireThat (in.fd >= 0 && fstat (in.fd, &info) == 0,
                 "Cannot read " + from.getFullPathName() + ": " + causeOf (errno) + ".");

    Descriptor out (createFile (to));
    juce::HeapBlock<char> chunk (copyChunkBytes);

    for (;;)
    {
        const auto got = read (in.fd, chunk, copyChunkBytes);

        if (got == 0)
            break;

        if (got < 0 && errno == EINTR)
            continue;

        requireThat (got > 0, "Cannot read " + from.getFullPathName() + ": " + causeOf (errno) + ".");
        writeAll (out.fd, chunk, (size_t) got, to);
    }

    // The first entry leaves the access time alone; the second sets the modification time. This
    // must come after the last write, which would set a new time, and before the flush, so that
    // the time reaches the disk as well.
    const timespec times[] { { 0, UTIME_OMIT }, info.st_mtim };

    if (futimens (out.fd, times) != 0)
        throwNotWritten (to, errno);

    syncAndClose (out, to);
}
} // namespace

void writeSiteFile (const juce::File& file, const void* data, size_t size)
{
    Descriptor out (createFile (file));
    writeAll (out.fd, data, size, file);
    syncAndClose (out, file);
}

void writeSiteFile (const juce::File& file, const juce::String& text)
{
    // Kept in a variable so that the bytes outlive the call that reads them.
    const auto bytes = text.toStdString();
    writeSiteFile (file, bytes.data(), bytes.size());
}

void linkOrCopy (const juce::File& from, const juce::File& to)
{
    // Both names then share one file on the disk: writing into either in place would change what
    // the other tree serves.
    if (link (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return;

    // Other causes, such as a name already taken at to (EEXIST), are failures and not reasons to
    // copy.
    if (errno != EXDEV && errno != EPERM)
        throwNotWritten (to, errno);

    copyFile (from, to);
}

juce::String removeTree (const juce::File& path)
{
    const auto native = path.getFullPathName().toRawUTF8();
    const auto failed = [&] { return path.getFullPathName() + ": " + causeOf (errno); };
    struct stat info;

    // lstat looks at a link itself, so a link to a folder is unlinked below and its target left
    // alone. A path that is already gone counts as removed.
    if (lstat (native, &info) != 0)
        return errno == ENOENT ? juce::String() : failed();

    if (! S_ISDIR (info.st_mode))
        return unlink (native) == 0 ? juce::String() : failed();

    const auto listing = platform::listFolder (path);
    auto first = listing.error.isEmpty() ? juce::String() : path.getFullPathName() + ": " + listing.error;

    // The removal stands in the if's first part, so it runs for each entry even after one has
    // failed; only the first failure is kept.
    for (const auto& entry : listing.entries)
        if (const auto failure = removeTree (listing.fileOf (entry)); first.isEmpty())
            first = failure;

    // The folder's own removal decides: once it is gone, earlier failures no longer matter. If it
    // stays, the first entry's cause tells more than "Directory not empty" would.
    if (rmdir (native) == 0)
        return {};

    return first.isNotEmpty() ? first : failed();
}
juce::String replaceSiteFile (const juce::File& site, const juce::String& name, const juce::String& draftPrefix,
                              const juce::String& text)
{
    const auto bytes = text.toStdString();
    juce::Random random;
    // Padding keeps the suffix at 16 digits: 5 becomes 0000000000000005.
    const auto draft =
        site.getChildFile (draftPrefix + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16));
    platform::NewFile out (draft);
    auto failure = out.creationError();

    // Each step runs only while no earlier one has failed, so the first cause is the one returned.
    // The flush comes before the rename, so that the final name does not come to stand for bytes
    // still missing from the disk after a power loss.
    if (failure.isEmpty())
        failure = out.write (bytes.data(), bytes.size());

    if (failure.isEmpty())
        failure = out.sync();

    if (failure.isEmpty())
        failure = out.close();

    if (failure.isEmpty())
        failure = platform::replaceFile (draft, site.getChildFile (name));

    if (failure.isNotEmpty())
        platform::deleteTree (draft);

    return failure;
}
} // namespace nv::vendor
