#pragma once

#include <functional>
#include <optional>

namespace nv::platform
{
/** The kinds of call the platform's file-system functions make to the system, each of which can
    fail on its own: opening a file or folder (created, read, listed or flushed), reading,
    writing, flushing a file, flushing a whole file system, replacing a file, moving an entry without
    replacing, deleting a file, deleting a folder, making a folder. */
enum class FileCall
{
    open,
    read,
    write,
    sync,
    syncVolume,
    replace,
    move,
    deleteFile,
    deleteFolder,
    makeFolder
};

/** What a call does in place of its system call: fail with the system's error number (errno on
    Linux, the GetLastError code on Windows), or, for a write, take a single byte. */
struct InjectedFault
{
    int error = 0;
    bool shortWrite = false;
};

/** Asked before each file-system call of the platform; a fault fails that call. */
using FaultInjector = std::function<std::optional<InjectedFault> (FileCall)>;

/** Puts an injector in the way of every file-system call the platform makes in this process,
    from any thread, until the object goes: the one place a test reaches below the transaction,
    as SQLite's replaceable system calls are. The program never makes one. Only one may exist at a
    time, made and destroyed while no file-system work runs. */
class ScopedFileFaults
{
public:
    explicit ScopedFileFaults (FaultInjector injector);
    ~ScopedFileFaults();

    ScopedFileFaults (const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator= (const ScopedFileFaults&) = delete;

private:
    FaultInjector injector;
};

/** The fault the injector in place puts on this call, or nothing: the call goes to the system. */
std::optional<InjectedFault> faultBefore (FileCall call);
} // namespace nv::platform
