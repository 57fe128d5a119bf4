// File paths to and from UTF-8, and their system form on Windows.
#include "base/pathtext.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <vector>

namespace {

bool isSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool hasDrive(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// An absolute path cut into its root ("C:" or "UNC\server\share") and the
// segments below it.
struct Parts {
  std::wstring root;
  std::vector<std::wstring_view> segments;
};

// Adds the segments of text below parts' root, applying "." and "..";
// ".." never climbs above the root.
void addSegments(Parts& parts, std::wstring_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isSlash(text[end])) ++end;
    const std::wstring_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == L".") continue;
    if (segment == L"..") {
      if (!parts.segments.empty()) parts.segments.pop_back();
      continue;
    }
    parts.segments.push_back(segment);
  }
}

// The root of an absolute path and where its segments begin: "C:\x" is
// rooted at "C:", "\\server\share\x" at "UNC\server\share".
std::wstring_view splitRoot(std::wstring_view path, std::wstring& root) {
  if (hasDrive(path)) {
    root = path.substr(0, 2);
    return path.substr(2);
  }
  std::size_t end = 2;
  for (int names = 0; names < 2; ++names) {
    while (end < path.size() && isSlash(path[end])) ++end;
    while (end < path.size() && !isSlash(path[end])) ++end;
  }
  root = L"UNC\\";
  for (wchar_t c : path.substr(2, end - 2)) root += isSlash(c) ? L'\\' : c;
  return path.substr(end);
}

}  // namespace

std::wstring extendedPath(std::wstring_view base, std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path);
  // A base in the extended form is read as the plain path it stands for.
  std::wstring plainBase(base);
  if (base.starts_with(L"\\\\?\\UNC\\")) {
    plainBase = L"\\\\" + std::wstring(base.substr(8));
  } else if (base.starts_with(L"\\\\?\\")) {
    plainBase = base.substr(4);
  }
  Parts parts;
  std::wstring_view baseRest = splitRoot(plainBase, parts.root);
  const bool share = path.size() >= 2 && isSlash(path[0]) && isSlash(path[1]);
  const bool driveAbsolute = hasDrive(path) && path.size() >= 3 && isSlash(path[2]);
  if (share || driveAbsolute) {
    addSegments(parts, splitRoot(path, parts.root));
  } else if (!path.empty() && isSlash(path[0])) {
    // Rooted on base's drive or share.
    addSegments(parts, path);
  } else if (hasDrive(path) && (path[0] | 0x20) != (parts.root[0] | 0x20)) {
    // "D:name" with base on another drive: D's own current directory is
    // unknown here, so the name counts from that drive's root.
    parts.root = path.substr(0, 2);
    addSegments(parts, path.substr(2));
  } else {
    addSegments(parts, baseRest);
    addSegments(parts, hasDrive(path) ? path.substr(2) : path);
  }
  std::wstring result = L"\\\\?\\" + parts.root;
  for (std::wstring_view segment : parts.segments) {
    result += L'\\';
    result += segment;
  }
  // A drive's root keeps its separator: "\\?\C:" names no directory.
  if (parts.segments.empty() && hasDrive(parts.root)) result += L'\\';
  return result;
}

#ifdef _WIN32
namespace {

// The directory of the program file, computed once; a path longer than the
// system allows (32,767 characters) is none.
const std::wstring& programDirectory() {
  static const std::wstring directory = [] {
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring file(buffer.data(), n < buffer.size() ? n : 0);
    return file.substr(0, file.find_last_of(L"\\/"));
  }();
  return directory;
}

}  // namespace

std::filesystem::path systemPath(const std::filesystem::path& path) {
  return std::filesystem::path(extendedPath(programDirectory(), path.native()));
}
#else
std::filesystem::path systemPath(const std::filesystem::path& path) {
  return path;
}
#endif
