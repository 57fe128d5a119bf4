// What the fuzz targets share: a failed property ends the run as a crash,
// which libFuzzer saves with the input that caused it.
#pragma once
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The message goes where the sanitizers report, which stays open when
// libFuzzer closes the targets' own output (-close_fd_mask).
[[noreturn]] inline void fail(const char* property, std::string_view detail) {
  std::string message = "property failed: ";
  message += property;
  message += "\n  ";
  constexpr std::size_t shown = 600;
  for (std::size_t i = 0; i < detail.size() && i < shown; ++i) {
    const auto c = static_cast<unsigned char>(detail[i]);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
    message += escaped;
  }
  if (detail.size() > shown) message += "...";
  __sanitizer_report_error_summary(message.c_str());
  std::abort();
}

inline void require(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

}  // namespace fuzz
