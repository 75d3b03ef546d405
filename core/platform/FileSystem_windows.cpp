#include "platform/FileSystem.h"

#include <windows.h>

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

juce::String renameEntry (const juce::File& from, const juce::File& to)
{
    // No MOVEFILE_REPLACE_EXISTING: an occupied destination is refused by the rename itself, as
    // RENAME_NOREPLACE does on Linux. No MOVEFILE_COPY_ALLOWED: a move to another volume would
    // become a copy that is not atomic.
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(), 0))
        return {};

    return systemErrorText (GetLastError());
}

bool syncFolder (const juce::File& folder)
{
    // NTFS flushes a folder's entries through a handle opened for backup semantics.
    const auto handle = CreateFileW (folder.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    const bool synced = FlushFileBuffers (handle) != 0;
    CloseHandle (handle);
    return synced;
}
} // namespace nv::platform
