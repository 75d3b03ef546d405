#include "platform/FileSystem.h"

#include "platform/FileFaults.h"

#include <windows.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace nv::platform
{
namespace
{
juce::String systemErrorText (DWORD code)
{
    LPWSTR buffer = nullptr;
    const auto length =
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr, code, 0, reinterpret_cast<LPWSTR> (&buffer), 0, nullptr);
    const auto text =
        length > 0 ? juce::String (buffer, (size_t) length).trimEnd() : "Error " + juce::String ((juce::int64) code);
    LocalFree (buffer);
    return text;
}

// A file in use is often in use for a moment only: retried for about two seconds.
constexpr int inUseRetries = 8;
constexpr DWORD inUseRetryMilliseconds = 250;

bool isInUse (DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

/** Makes the system call, unless the injector in place fails it: then it sets the last error and
    gives what a failed call gives. */
template <typename Call>
auto through (FileCall kind, Call call) -> decltype (call())
{
    if (const auto fault = faultBefore (kind))
    {
        SetLastError ((DWORD) fault->error);

        if constexpr (std::is_same_v<decltype (call()), HANDLE>)
            return INVALID_HANDLE_VALUE;
        else
            return 0;
    }

    return call();
}

HANDLE createFile (const juce::String& path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags)
{
    return through (FileCall::open,
                    [&] {
                        return CreateFileW (path.toWideCharPointer(), access, sharing, nullptr, disposition, flags,
                                            nullptr);
                    });
}

struct FindHandle
{
    HANDLE handle;
    ~FindHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            FindClose (handle);
    }
};
} // namespace

bool isSymbolicLink (const juce::String& path)
{
    // The reparse tag of a path without following it; a junction carries
    // IO_REPARSE_TAG_MOUNT_POINT and is left to hasReparsePoint.
    WIN32_FIND_DATAW data {};
    const FindHandle found { FindFirstFileW (path.toWideCharPointer(), &data) };

    return found.handle != INVALID_HANDLE_VALUE && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
           && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

bool hasReparsePoint (const juce::String& path)
{
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

juce::String renameEntry (const juce::File& from, const juce::File& to, const std::function<void()>& waiting)
{
    // No MOVEFILE_REPLACE_EXISTING: an occupied destination is refused by the rename itself, as
    // RENAME_NOREPLACE does on Linux. No MOVEFILE_COPY_ALLOWED: a move to another volume would
    // become a copy that is not atomic. Write-through: the move is on the disk when this returns.
    for (int attempt = 0;; ++attempt)
    {
        if (through (FileCall::move,
                     [&]
                     {
                         return MoveFileExW (from.getFullPathName().toWideCharPointer(),
                                             to.getFullPathName().toWideCharPointer(), MOVEFILE_WRITE_THROUGH);
                     }))
            return {};

        const auto error = GetLastError();

        if (attempt == inUseRetries || ! isInUse (error))
            return systemErrorText (error);

        if (attempt == 0 && waiting)
            waiting();

        Sleep (inUseRetryMilliseconds);
    }
}

juce::String replaceFile (const juce::File& from, const juce::File& to)
{
    // ReplaceFileW, which JUCE's whole-file replacement uses, can fail half way with the target
    // already gone (ERROR_UNABLE_TO_MOVE_REPLACEMENT); a rename over the target cannot.
    if (through (FileCall::replace,
                 [&]
                 {
                     return MoveFileExW (from.getFullPathName().toWideCharPointer(),
                                         to.getFullPathName().toWideCharPointer(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
                 }))
        return {};

    return systemErrorText (GetLastError());
}

juce::String createNewFile (const juce::File& file)
{
    const auto handle = createFile (file.getFullPathName(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);

    if (handle == INVALID_HANDLE_VALUE)
        return systemErrorText (GetLastError());

    CloseHandle (handle);
    return {};
}

NewFile::NewFile (const juce::File& target)
{
    const auto created = createFile (target.getFullPathName(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);

    handle = reinterpret_cast<std::intptr_t> (created);

    if (created == INVALID_HANDLE_VALUE)
        error = systemErrorText (GetLastError());
}

NewFile::~NewFile()
{
    // A file not closed by its owner was given up: nobody is left to read the error.
    static_cast<void> (close());
}

juce::String NewFile::write (const void* data, size_t size)
{
    DWORD written = 0;
    const auto fault = faultBefore (FileCall::write);

    if (fault && ! fault->shortWrite)
        return systemErrorText ((DWORD) fault->error);

    if (! WriteFile (reinterpret_cast<HANDLE> (handle), data, (DWORD) (fault ? std::min (size, (size_t) 1) : size),
                     &written, nullptr))
        return systemErrorText (GetLastError());

    return written == size ? juce::String() : juce::String ("Short write");
}

juce::String NewFile::sync()
{
    return through (FileCall::sync, [this] { return FlushFileBuffers (reinterpret_cast<HANDLE> (handle)); })
               ? juce::String()
               : systemErrorText (GetLastError());
}

juce::String NewFile::close()
{
    const auto open = reinterpret_cast<HANDLE> (std::exchange (handle, -1));
    return open == INVALID_HANDLE_VALUE || CloseHandle (open) ? juce::String() : systemErrorText (GetLastError());
}

FileReader::FileReader (const juce::File& file)
{
    const auto opened =
        createFile (file.getFullPathName(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    LARGE_INTEGER size {};
    handle = reinterpret_cast<std::intptr_t> (opened);

    if (opened == INVALID_HANDLE_VALUE || ! GetFileSizeEx (opened, &size))
        error = systemErrorText (GetLastError());
    else
        bytes = size.QuadPart;
}

FileReader::~FileReader()
{
    if (reinterpret_cast<HANDLE> (handle) != INVALID_HANDLE_VALUE)
        CloseHandle (reinterpret_cast<HANDLE> (handle));
}

juce::int64 FileReader::read (void* data, size_t size)
{
    DWORD got = 0;

    if (! through (FileCall::read,
                   [&]
                   {
                       return ReadFile (reinterpret_cast<HANDLE> (handle), data,
                                        (DWORD) std::min (size, (size_t) 1 << 30), &got, nullptr);
                   }))
    {
        error = systemErrorText (GetLastError());
        return -1;
    }

    return got;
}

FolderListing listFolder (const juce::File& folder)
{
    FolderListing listing { folder, {}, {} };
    WIN32_FIND_DATAW data {};
    const FindHandle found {
        through (FileCall::open,
                 [&] { return FindFirstFileW ((folder.getFullPathName() + "\\*").toWideCharPointer(), &data); })
    };

    if (found.handle == INVALID_HANDLE_VALUE)
    {
        listing.error = systemErrorText (GetLastError());
        return listing;
    }

    do
    {
        const juce::String name (data.cFileName);

        if (name == "." || name == "..")
            continue;

        const auto attributes = data.dwFileAttributes;
        listing.entries.push_back ({ name, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::other
                                           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::folder
                                                                                            : EntryKind::file });
    } while (FindNextFileW (found.handle, &data));

    if (const auto error = GetLastError(); error != ERROR_NO_MORE_FILES)
        listing.error = systemErrorText (error);

    return listing;
}

juce::String probeWritable (const juce::File& folder)
{
    const auto probe = folder.getChildFile (".nv-probe-" + juce::Uuid().toString());
    const auto handle = createFile (probe.getFullPathName(), GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);

    if (handle == INVALID_HANDLE_VALUE)
        return systemErrorText (GetLastError());

    CloseHandle (handle);
    return {};
}

juce::String createNewFolder (const juce::File& folder)
{
    return through (FileCall::makeFolder,
                    [&] { return CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr); })
               ? juce::String()
               : systemErrorText (GetLastError());
}

bool syncToDisk (const juce::File& fileOrFolder)
{
    // NTFS flushes a folder's entries through a handle opened for backup semantics; the same
    // handle flushes a file's data.
    const auto handle =
        createFile (fileOrFolder.getFullPathName(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    const bool synced = through (FileCall::sync, [&] { return FlushFileBuffers (handle); }) != 0;
    return CloseHandle (handle) != 0 && synced;
}

VolumeSync syncFileSystem (const juce::File& folder)
{
    // The volume's own handle ("\\.\C:") flushes every file on it; opening it needs
    // administrator rights, and a folder mounted elsewhere than at a drive letter has no such
    // name. A volume that will not be flushed is left to the flush of each file, which reports a
    // failing disk as well.
    WCHAR volume[MAX_PATH] {};

    if (! GetVolumePathNameW (folder.getFullPathName().toWideCharPointer(), volume, MAX_PATH))
        return VolumeSync::refused;

    const juce::String root (volume);

    if (root.length() != 3 || root[1] != ':')
        return VolumeSync::refused;

    const auto handle = createFile ("\\\\.\\" + root.substring (0, 2), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);

    if (handle == INVALID_HANDLE_VALUE)
        return VolumeSync::refused;

    const bool flushed = through (FileCall::syncVolume, [&] { return FlushFileBuffers (handle); }) != 0;
    CloseHandle (handle);
    return flushed ? VolumeSync::flushed : VolumeSync::refused;
}

namespace
{
BOOL removeFolder (const juce::File& folder)
{
    return through (FileCall::deleteFolder,
                    [&] { return RemoveDirectoryW (folder.getFullPathName().toWideCharPointer()); });
}

bool deleteTreeOnce (const juce::File& path)
{
    // A read-only file cannot be deleted on Windows until the attribute is cleared. Reparse
    // points are removed themselves, never entered.
    const auto attributes = GetFileAttributesW (path.getFullPathName().toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;

    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW (path.getFullPathName().toWideCharPointer(), attributes & ~FILE_ATTRIBUTE_READONLY);

    bool deleted = true;

    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    {
        const auto listing = listFolder (path);

        for (const auto& child : listing.entries)
            deleted = deleteTreeOnce (listing.fileOf (child)) && deleted;
    }

    const auto removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? removeFolder (path)
            : through (FileCall::deleteFile, [&] { return DeleteFileW (path.getFullPathName().toWideCharPointer()); });
    return removed != 0 && deleted;
}
} // namespace

bool deleteEmptyFolder (const juce::File& folder)
{
    return removeFolder (folder) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool deleteTree (const juce::File& path)
{
    // Which file of a tree was in use is lost by the time the tree's folder refuses to go: a
    // tree that is left is tried again whatever the reason.
    for (int attempt = 0;; ++attempt)
    {
        if (deleteTreeOnce (path))
            return true;

        if (attempt == inUseRetries)
            return false;

        Sleep (inUseRetryMilliseconds);
    }
}
} // namespace nv::platform
