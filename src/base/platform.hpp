// The few things that differ between Windows and the POSIX systems. Each has
// one implementation per system: platform.cpp (POSIX) and platform_win32.cpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Raises the process's soft limit of open files to its hard limit (POSIX;
// Windows has no such limit); failures are ignored.
void raiseOpenFileLimit();

// Keeps the memory of replies up to a few MiB for the next reply instead of
// handing it back to the system after each (glibc; elsewhere nothing).
void keepReplyMemory();

// How many processors this process may run on: its affinity mask (taskset,
// cgroup cpusets, a job object's mask on Windows), at least 1.
unsigned processorsGiven();

// Names the calling thread for the system's tools (top -H, /proc/PID/task/*/comm);
// 15 bytes are kept (Linux; elsewhere nothing).
void nameThisThread(const char* name);

// Keeps a descriptor (a socket handle on Windows) from the programs that
// this one starts: close-on-exec, or not inheritable.
void closeOnExec(std::intptr_t handle);

// Every function below that takes a path hands the system its systemPath
// form (pathtext.hpp): on Windows absolute and free of the length limit.

// What is at path, a link itself rather than what it points to (Windows: a
// link reports as a file or a directory); file_type::not_found with ec set
// when nothing is, file_type::none with ec set when the look failed.
std::filesystem::file_type fileType(const std::filesystem::path& path, std::error_code& ec);

// A name in a directory, and whether it is a directory (on POSIX systems a
// link to one counts).
struct DirectoryEntry {
  std::filesystem::path name;
  bool directory = false;
};

// The names in dir, in no particular order.
std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& dir, std::error_code& ec);

// Creates the directory dir (its parent must be there): true when made, false
// when something is at dir already (ec clear) or it cannot be made (ec set).
bool makeDirectory(const std::filesystem::path& dir, std::error_code& ec);

// Creates dir and its missing parents with mode (before the process's
// file-creation mask); an existing directory is fine.
void makeDirectories(const std::filesystem::path& dir, unsigned mode, std::error_code& ec);

// Creates the directory dir (its parent must be there) that its owner alone
// can enter, read and write (Windows: a protected access list naming the
// current user alone); a directory already there gets the same access.
void makePrivateDirectory(const std::filesystem::path& dir, std::error_code& ec);

// Opens path for writing (read-write when readWrite), created with mode if
// missing and truncated if present. A symbolic link at path is not followed:
// the open fails instead of writing through it (POSIX; Windows opens as usual).
// Returns a descriptor, or -1 with ec set.
int openTruncate(const std::filesystem::path& path, unsigned mode, bool readWrite,
                 std::error_code& ec);

// Creates the file at path write-only with mode; -1 with ec set when
// anything is there already (std::errc::file_exists), a link included.
int openNew(const std::filesystem::path& path, unsigned mode, std::error_code& ec);

// Opens the file at path, made if missing, and takes an exclusive lock on it
// without waiting; the lock lasts until unlockFile. A file that this user
// may read but not write (another user's) is locked all the same. -1 with ec
// clear when the lock is held elsewhere (or the file was removed meanwhile,
// so that its lock would guard nothing); -1 with ec set when the file cannot
// be opened or locked.
int tryLockFile(const std::filesystem::path& path, std::error_code& ec);

// Removes the file or link at path (a link itself, never what it points to);
// a missing file is fine, and so is a directory, which is left for the
// caller's open to refuse. Any other refusal (EPERM: a file marked immutable,
// another user's file in a folder with the sticky bit) is a failure. On
// Windows a read-only file is removed too.
void removeFile(const std::filesystem::path& path, std::error_code& ec);

// Writes all bytes to fd.
void writeAll(int fd, std::string_view bytes, std::error_code& ec);

// Closes fd, reporting a failed close.
void closeFile(int fd, std::error_code& ec);

// Writes fd's data through to the storage device, so that a power cut after
// a later rename cannot leave the new name with old or no content.
void flushFile(int fd, std::error_code& ec);

// Makes the names created, renamed or removed in dir durable (POSIX: fsync on
// the directory; Windows keeps no such state apart from the rename itself).
// Never a failure of its caller: the files themselves were flushed before
// their names changed, so a lost name costs a fetch or an extraction again.
// A file system that does not flush directories (some network and shared
// folders refuse with EINVAL, ENOTSUP or EBADF, a read-only one with EROFS)
// is skipped; any other failure writes one line on standard error.
void flushDirectory(const std::filesystem::path& dir);

// Writes every file of the file system that holds path through to its device
// in one call (Linux syncfs); false where the system has no such call, and
// the caller flushes file by file instead.
bool flushFileSystem(const std::filesystem::path& path, std::error_code& ec);

// Renames from to to, replacing a file at to (on Windows written through
// before it returns).
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec);

// Whether flushFileSystem has a call of the system behind it here; where it
// has not, written files are flushed one by one as they are written.
bool canFlushFileSystem();

// The places path leads through to its file, as the system resolves it:
// every symbolic link met on the way, a folder's as well as the file's own,
// in the order met, each at its place with the folders before it resolved
// (absolute, no "." or ".." left); the last is the file's real path.
// (Windows: the real path alone.) Empty with ec set when path does not lead
// to anything.
std::vector<std::filesystem::path> placesOf(const std::filesystem::path& path, std::error_code& ec);

// Whether the file systems of this system take names that differ only in
// the case of their letters for one name, as Windows' and macOS's do by
// default; Linux's do not.
bool namesIgnoreCase();

// Makes a hard link at to for the file at from.
void linkFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec);

// Makes a symbolic link at to with the text of the link at from (POSIX).
void copyLink(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec);

// Whether path is where another file system is mounted (a volume mount point
// on Windows), a link itself never counting.
bool isMountPoint(const std::filesystem::path& path, std::error_code& ec);

// Removes path and everything below it (links themselves, never what they
// point to); a missing path is fine. A removal never crosses into another
// file system: a mount point met on the way is left, with everything on it,
// and so are the folders that lead to it. What cannot be removed is skipped
// and the rest removed, ec telling the first failure. Returns the first
// mount point left (path itself when it is one), empty when none was met.
// On Windows read-only files are removed too.
std::filesystem::path removeTree(const std::filesystem::path& path, std::error_code& ec);

// Opens the file at path, created if missing, and takes an exclusive lock on
// it, waiting for as long as another process holds one. Returns a descriptor
// that holds the lock until unlockFile and that programs started later do not
// inherit; -1 with ec set when no lock can be had.
int lockFile(const std::filesystem::path& path, std::error_code& ec);

// Releases the lock of a descriptor from lockFile or tryLockFile and closes
// it: Windows may release the lock of a handle closed without it only later.
void unlockFile(int fd);

}  // namespace platform
