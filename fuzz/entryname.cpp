// The extraction's target-path rule: an entry lands where its name points
// below the destination, or is refused exactly when that is outside it, as
// std::filesystem's lexical operations see it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "launcher/extract.hpp"

namespace {

using fuzz::require;
namespace fs = std::filesystem;

// Without a trailing empty file name: "a/b/" and "a/b" name one place.
fs::path place(const fs::path& path) {
  return path.has_relative_path() && path.filename().empty() ? path.parent_path() : path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string destinations[] = {
      "./userdata", "userdata", ".", "a/../userdata", "/tmp/box/userdata", "cache/jsondb.partial",
  };
  if (size == 0) return 0;
  const std::string& destination = destinations[data[0] % std::size(destinations)];
  // Entry names are C strings in the archive.
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));

  const fs::path base = fs::path(destination).lexically_normal();
  const fs::path named = fs::path(destination + "/" + name).lexically_normal();
  const fs::path relative = named.lexically_relative(base);
  const bool inside = !relative.empty() && *relative.begin() != "..";

  const std::optional<fs::path> target = launcher::targetPath(destination, name);
  require(target.has_value() == inside,
          inside ? "a name inside the destination is extracted" : "a name outside it is refused",
          name);
  if (target) {
    require(place(target->lexically_normal()) == place(named), "the entry lands where it is named",
            name + " -> " + target->string());
  }
  return 0;
}
