// The cache's temporary places: made, locked, and removed once their program has ended.
#include "websv/cachetemp.hpp"

#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/fileio.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"

namespace websv {
namespace fs = std::filesystem;

namespace {

constexpr const char* root = "./cache/.partial";
constexpr const char* lockName = "lock";
constexpr const char* addressName = "address";

// This program's place and the descriptor that holds its lock.
struct Place {
  std::mutex mutex;
  fs::path dir;
  int lock = -1;
  unsigned long long issued = 0;  // names handed out so far
};

Place& ownPlace() {
  static Place place;
  return place;
}

std::string randomName() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string name;
  for (int i = 0; i < 16; ++i) name += "0123456789abcdef"[digit(random)];
  return name;
}

std::string failure(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return what + " " + utf8FromPath(path) + ": " + ec.message();
}

void logFailure(const std::string& what, const fs::path& path, const std::error_code& ec) {
  console::err(console::printable(failure(what, path, ec)) + "\n");
}

// A place of an ended program (or a stray file) that cannot be removed, or
// that holds a mount point: the next start tries again.
void logLeftover(const fs::path& path, const std::error_code& ec, const fs::path& mounted = {}) {
  console::err(mounted.empty()
                   ? console::leftoverLine(utf8FromPath(path), ec.message())
                   : console::mountedLeftoverLine(utf8FromPath(path), utf8FromPath(mounted)));
}

// Makes a place under a fresh name and takes its lock; false, with error
// set, when it cannot.
bool makePlace(Place& place, Error& error) {
  std::error_code ec;
  platform::makeDirectories(root, 0777, ec);
  if (ec) {
    error = failure("mkdir", root, ec);
    return false;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    const fs::path dir = fs::path(root) / randomName();
    if (!platform::makeDirectory(dir, ec)) {
      if (ec) {
        error = failure("mkdir", dir, ec);
        return false;
      }
      continue;  // the name is taken
    }
    const int lock = platform::tryLockFile(dir / lockName, ec);
    if (lock >= 0) {
      place.dir = dir;
      place.lock = lock;
      return true;
    }
    // A start that cleans up took the new place before its lock was held,
    // and removes it: another name.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      error = failure("lock", dir / lockName, ec);
      return false;
    }
  }
  error = std::string("no place for temporary files could be made in ") + root;
  return false;
}

// Removes a place, or a stray file, unless the place's lock is held. The lock
// file goes last: until then no other start takes the place for a new one.
void removeIfEnded(const fs::path& place) {
  std::error_code ec;
  if (platform::fileType(place, ec) != fs::file_type::directory) {
    ec.clear();
    platform::removeFile(place, ec);
    if (ec) logLeftover(place, ec);
    return;
  }
  const int lock = platform::tryLockFile(place / lockName, ec);
  // Held: its program runs. Gone: another start has removed it meanwhile.
  if (lock < 0 && (!ec || ec == std::errc::no_such_file_or_directory)) return;
  // A lock file that cannot be opened at all holds no lock either: the
  // place is left over all the same, and goes if it can.
  ec.clear();
  fs::path mounted;
  std::error_code listing;
  for (const platform::DirectoryEntry& left : platform::listDirectory(place, listing)) {
    if (left.name == lockName) continue;
    std::error_code removing;
    const fs::path inside = platform::removeTree(place / left.name, removing);
    if (mounted.empty()) mounted = inside;
    if (!ec) ec = removing;
  }
  if (!ec) ec = listing;
  if (lock >= 0) platform::unlockFile(lock);
  if (!ec) mounted = platform::removeTree(place, ec);
  if (ec) logLeftover(place, ec, mounted);
}

}  // namespace

void prepareCache() {
  std::error_code ec;
  const std::vector<platform::DirectoryEntry> places = platform::listDirectory(root, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) logFailure("read", root, ec);
  for (const platform::DirectoryEntry& place : places) removeIfEnded(fs::path(root) / place.name);

  Place& own = ownPlace();
  std::lock_guard lock(own.mutex);
  Error error;
  if (own.lock < 0 && !makePlace(own, error)) console::err(console::printable(*error) + "\n");
}

fs::path partialName(Error& error) {
  Place& place = ownPlace();
  std::lock_guard lock(place.mutex);
  std::error_code ec;
  if (place.lock >= 0 && platform::fileType(place.dir, ec) != fs::file_type::directory) {
    // Removed under the running program (the cache deleted by hand): a new one.
    platform::unlockFile(std::exchange(place.lock, -1));
  }
  if (place.lock < 0 && !makePlace(place, error)) return {};
  return place.dir / (std::to_string(++place.issued) + ".part");
}

void noteAddress(const std::string& url) {
  Place& place = ownPlace();
  std::lock_guard lock(place.mutex);
  if (place.lock < 0) return;
  std::error_code ec;
  const int fd = platform::openTruncate(place.dir / addressName, 0666, false, ec);
  if (fd >= 0) {
    platform::writeAll(fd, url, ec);
    platform::closeFile(fd, ec);
  }
  if (ec) logFailure("write", place.dir / addressName, ec);
}

std::vector<std::string> runningAddresses() {
  fs::path own;
  {
    std::lock_guard lock(ownPlace().mutex);
    own = ownPlace().dir;
  }
  std::vector<std::string> addresses;
  std::error_code ec;
  for (const platform::DirectoryEntry& entry : platform::listDirectory(root, ec)) {
    const fs::path place = fs::path(root) / entry.name;
    if (!entry.directory || place == own) continue;
    // Only a lock that another program holds counts: a place whose lock can
    // be taken, or whose lock file cannot even be opened, runs nothing.
    std::error_code look;
    const int lock = platform::tryLockFile(place / lockName, look);
    if (lock >= 0) platform::unlockFile(lock);
    if (lock >= 0 || look) continue;
    std::error_code read;
    std::optional<std::string> address = readWholeFile(utf8FromPath(place / addressName), read);
    if (address && !address->empty()) addresses.push_back(console::printable(*address));
  }
  return addresses;
}

}  // namespace websv
