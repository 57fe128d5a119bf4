// File paths from and to UTF-8 text. Every path the program builds comes from
// UTF-8 (archive entry names, request paths, the command line): on Windows
// it is read as UTF-8, never through the ANSI code page, which cannot hold
// most names (a Japanese user name, an archive named in Japanese).
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Whether a file name names a DOS device on Windows (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, in any case, with or without an extension):
// opening such a name there opens the device, wherever the directory.
inline bool namesWindowsDevice(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The form of a Windows path that the system opens whatever its length: an
// absolute path behind "\\?\" ("\\?\UNC\server\share\..." for a share), with
// "/" made "\", empty and "." segments dropped and ".." applied, since the
// system does none of that for such a path. A relative path counts from
// base, an absolute directory path; a path that already has the prefix is
// returned as it is, and base may have it too. Plain text work, the same on
// every system.
std::wstring extendedPath(std::wstring_view base, std::wstring_view path);

// The form of path that the program hands to the system to open, create,
// rename, remove or look at it: on Windows its extended form, a relative
// path counting from the program's directory, so that neither the length
// limit of plain paths nor the current directory matters; elsewhere path
// itself. Console lines keep naming path as it was given.
std::filesystem::path systemPath(const std::filesystem::path& path);
