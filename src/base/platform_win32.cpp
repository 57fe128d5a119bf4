// The platform layer on Windows: every path in its extended form, the system's own calls.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
// After windows.h, which it needs.
#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pathtext.hpp"
#include "base/platform.hpp"

namespace platform {
namespace {
std::error_code lastError() {
  return {errno, std::generic_category()};
}

std::error_code systemError(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

std::error_code lastSystemError() {
  return systemError(GetLastError());
}

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Windows refuses to delete a read-only file.
void makeWritable(const std::wstring& path, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
}

// A symbolic link or a junction, removed itself and never entered; other
// reparse points (cloud files of a synchronised folder) are plain entries.
bool isLink(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// Calls each for every entry of dir (an extended path) but "." and "..",
// until it sets ec.
template <class Each>
void forEachEntry(const std::wstring& dir, std::error_code& ec, Each each) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    ec = lastSystemError();
    return;
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") each(entry);
  } while (!ec && FindNextFileW(find, &entry));
  if (!ec && GetLastError() != ERROR_NO_MORE_FILES) ec = lastSystemError();
  FindClose(find);
}

void keepFirst(std::error_code& ec, std::error_code next) {
  if (!ec) ec = next;
}

// Whether dir (an extended path) is where a volume is mounted: a reparse
// point of the tag that junctions share, which the system names a volume.
bool isVolumeMount(const std::wstring& dir) {
  wchar_t volume[64];
  return GetVolumeNameForVolumeMountPointW((dir + L"\\").c_str(), volume, 64) != 0;
}

bool isVolumeMount(const std::wstring& path, const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT && isVolumeMount(path);
}

// Removes the entry at path (an extended path, shown as shown) and, for a
// directory that is no link, everything below it first. A mounted volume is
// left as it is, the first one noted in mounted; whatever else cannot be
// removed is skipped, ec keeping the first failure.
void removeEntry(const std::wstring& path, const std::filesystem::path& shown,
                 const WIN32_FIND_DATAW& entry, std::filesystem::path& mounted,
                 std::error_code& ec) {
  if (isVolumeMount(path, entry)) {
    if (mounted.empty()) mounted = shown;
    return keepFirst(ec, std::make_error_code(std::errc::device_or_resource_busy));
  }
  makeWritable(path, entry.dwFileAttributes);
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(path.c_str())) keepFirst(ec, lastSystemError());
    return;
  }
  if (!isLink(entry)) {
    std::error_code listing;
    forEachEntry(path, listing, [&](const WIN32_FIND_DATAW& child) {
      removeEntry(path + L"\\" + child.cFileName, shown / child.cFileName, child, mounted, ec);
    });
    keepFirst(ec, listing);
  }
  if (!RemoveDirectoryW(path.c_str())) keepFirst(ec, lastSystemError());
}

// Creates dir (an extended path) after its missing parents.
void makeDirectoryChain(const std::wstring& dir, std::error_code& ec) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return;
  DWORD error = GetLastError();
  const std::size_t cut = dir.find_last_of(L'\\');
  // The cut never reaches into the "\\?\" prefix.
  if (error == ERROR_PATH_NOT_FOUND && cut != std::wstring::npos && cut > 4) {
    makeDirectoryChain(dir.substr(0, cut), ec);
    if (ec) return;
    if (CreateDirectoryW(dir.c_str(), nullptr)) return;
    error = GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ec = std::make_error_code(std::errc::not_a_directory);
    }
    return;
  }
  ec = systemError(error);
}
}  // namespace

void raiseOpenFileLimit() {}

void keepReplyMemory() {}

void nameThisThread(const char*) {}

unsigned processorsGiven() {
  // The mask covers the process's processor group, which is the most it runs
  // on unless it asks for more.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void closeOnExec(std::intptr_t handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

std::filesystem::file_type fileType(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    ec = systemError(error);
    return isNotFound(error) ? std::filesystem::file_type::not_found
                             : std::filesystem::file_type::none;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::filesystem::file_type::directory
                                                 : std::filesystem::file_type::regular;
}

std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  std::vector<DirectoryEntry> entries;
  forEachEntry(systemPath(dir).native(), ec, [&](const WIN32_FIND_DATAW& entry) {
    entries.push_back({std::filesystem::path(entry.cFileName),
                       (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  });
  return entries;
}

bool makeDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (CreateDirectoryW(systemPath(dir).c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) ec = systemError(error);
  return false;
}

void makeDirectories(const std::filesystem::path& dir, unsigned, std::error_code& ec) {
  ec.clear();
  // Windows keeps no POSIX mode bits on directories. The library's
  // create_directories would look at each parent through the C library,
  // which does not take every extended path.
  makeDirectoryChain(systemPath(dir).native(), ec);
}

void makePrivateDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  // Full access for the current user alone, handed on to every file and
  // folder made inside, none inherited from the folder above.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ec = lastSystemError();
    return;
  }
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  const bool known =
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!known ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    ec = lastSystemError();
    return;
  }
  const std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          descriptor.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    ec = lastSystemError();
    return;
  }
  const std::wstring path = systemPath(dir).native();
  if (!CreateDirectoryW(path.c_str(), &attributes) &&
      (GetLastError() != ERROR_ALREADY_EXISTS ||
       !SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION,
                         attributes.lpSecurityDescriptor))) {
    ec = lastSystemError();
  }
  LocalFree(attributes.lpSecurityDescriptor);
}

int openTruncate(const std::filesystem::path& path, unsigned mode, bool readWrite,
                 std::error_code& ec) {
  int flags = (readWrite ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC | _O_BINARY;
  int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = _wopen(systemPath(path).c_str(), flags, pmode);
  if (fd < 0) ec = lastError();
  return fd;
}

int openNew(const std::filesystem::path& path, unsigned mode, std::error_code& ec) {
  int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  int fd = _wopen(systemPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, pmode);
  if (fd < 0) ec = lastError();
  return fd;
}

int tryLockFile(const std::filesystem::path& path, std::error_code& ec) {
  // Opened without sharing deletion: nobody removes the file while it is open
  // here, so a lock taken on it guards the file at path.
  const std::wstring full = systemPath(path).native();
  int fd =
      _wopen(full.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  // A lock needs no write access: a lock file of another user's still tells
  // whether its program runs.
  if (fd < 0 && errno == EACCES) fd = _wopen(full.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ec = lastError();
    return -1;
  }
  // The range that lockFile takes, which unlockFile releases.
  OVERLAPPED whole{};
  if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION) ec = {static_cast<int>(error), std::system_category()};
    _close(fd);
    return -1;
  }
  return fd;
}

void removeFile(const std::filesystem::path& path, std::error_code& ec) {
  const std::wstring full = systemPath(path).native();
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  makeWritable(full, attributes);
  if (!DeleteFileW(full.c_str())) ec = lastSystemError();
}

void writeAll(int fd, std::string_view bytes, std::error_code& ec) {
  while (!bytes.empty()) {
    int n = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (n < 0) {
      ec = lastError();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void closeFile(int fd, std::error_code& ec) {
  if (_close(fd) != 0) ec = lastError();
}

void flushFile(int fd, std::error_code& ec) {
  // FlushFileBuffers on the descriptor's handle.
  if (_commit(fd) != 0) ec = lastError();
}

void flushDirectory(const std::filesystem::path&) {}

bool flushFileSystem(const std::filesystem::path&, std::error_code&) {
  return false;
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec) {
  if (!MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = lastSystemError();
  }
}

bool canFlushFileSystem() {
  return false;
}

std::vector<std::filesystem::path> placesOf(const std::filesystem::path& path,
                                            std::error_code& ec) {
  // The system resolves every link and junction on the way; the name it
  // gives the file it opened is the real path, in extended form.
  HANDLE file = CreateFileW(systemPath(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ec = lastSystemError();
    return {};
  }
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < name.size()) break;
    name.resize(length);
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (length == 0) {
    ec = systemError(error);
    return {};
  }
  name.resize(length);
  return {std::filesystem::path(name)};
}

bool namesIgnoreCase() {
  return true;
}

void linkFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) {
  if (!CreateHardLinkW(systemPath(to).c_str(), systemPath(from).c_str(), nullptr)) {
    ec = lastSystemError();
  }
}

void copyLink(const std::filesystem::path&, const std::filesystem::path&, std::error_code& ec) {
  ec = std::make_error_code(std::errc::operation_not_supported);
}

namespace {
// The directory entry of full itself, as a listing of its folder gives it;
// false when nothing is there (ec clear) or it cannot be looked at.
bool entryOf(const std::wstring& full, WIN32_FIND_DATAW& entry, std::error_code& ec) {
  HANDLE find =
      FindFirstFileExW(full.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (!isNotFound(error)) ec = systemError(error);
    return false;
  }
  FindClose(find);
  return true;
}
}  // namespace

bool isMountPoint(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const std::wstring full = systemPath(path).native();
  WIN32_FIND_DATAW entry;
  return entryOf(full, entry, ec) && isVolumeMount(full, entry);
}

std::filesystem::path removeTree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  std::filesystem::path mounted;
  // The library's remove_all stops at the first read-only file, and its
  // directory listing (the C library's) takes no path longer than MAX_PATH.
  const std::wstring full = systemPath(path).native();
  WIN32_FIND_DATAW entry;
  if (entryOf(full, entry, ec)) removeEntry(full, path, entry, mounted, ec);
  return mounted;
}

int lockFile(const std::filesystem::path& path, std::error_code& ec) {
  // Without security attributes the handle is not inherited by started programs.
  HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ec = lastSystemError();
    return -1;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ec = lastSystemError();
    CloseHandle(file);
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
  if (fd < 0) {
    ec = lastError();
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
  }
  return fd;
}

void unlockFile(int fd) {
  // Closing alone lets the lock go only when the system gets round to it.
  OVERLAPPED whole{};
  UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), 0, MAXDWORD, MAXDWORD, &whole);
  _close(fd);
}

}  // namespace platform
#endif
