// Whole-archive extraction of fuzzed ZIP bytes into a fresh directory:
// nothing lands outside it (a sentinel directory beside it stays as it was),
// and every failure is an error value, never a crash or an exception.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "check.hpp"
#include "launcher/extract.hpp"

namespace {

using fuzz::require;
namespace fs = std::filesystem;

fs::path root;

// Every path below dir, links not followed, in order.
std::string listing(const fs::path& dir) {
  std::set<std::string> paths;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    paths.insert(entry.path().lexically_relative(dir).string());
  }
  std::string out;
  for (const std::string& path : paths) out += (out.empty() ? "" : " ") + path;
  return out;
}

// The names directly in dir, in order.
std::string names(const fs::path& dir) {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    found.insert(entry.path().filename().string());
  }
  std::string out;
  for (const std::string& name : found) out += (out.empty() ? "" : " ") + name;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fs::temp_directory_path() / ("lumetra-fuzz-unzip-" + std::to_string(getpid()));
  fs::create_directories(root);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = root / "in.zip";
  const fs::path box = root / "box";
  const fs::path destination = box / "userdata";
  const fs::path sentinel = box / "sentinel";
  fs::remove_all(box);
  fs::create_directories(destination);
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "kept") << "kept";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  // A failure is an error value; nothing is thrown.
  (void)launcher::unzipWithProgress(archive.string(), destination.string());

  require(listing(sentinel) == "kept", "the sentinel beside the destination is untouched",
          listing(sentinel));
  require(names(box) == "sentinel userdata", "nothing lands beside the destination", names(box));
  require(names(root) == "box in.zip", "nothing lands beside the box", names(root));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(destination)) {
    require(!entry.is_symlink(), "links are extracted as plain files", entry.path().string());
  }
  return 0;
}
