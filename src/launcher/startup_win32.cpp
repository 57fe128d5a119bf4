// Starting up on Windows: Unicode arguments, the console window, the browser.
#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "base/console.hpp"
#include "launcher/startup.hpp"

namespace startup {
namespace {
std::error_code lastSystemError() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// Ctrl-C during a progress bar ends the bar's line, so that the prompt
// starts on a line of its own; the system's handler then ends the process.
BOOL WINAPI onControl(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && console::outputLineOpen()) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\r\n", 2, &written, nullptr);
  }
  return FALSE;
}
}  // namespace

std::filesystem::path programPath(std::error_code& ec) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      ec = lastSystemError();
      return {};
    }
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return result;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);  // the terminating NUL
    result.push_back(std::move(text));
  }
  LocalFree(wide);
  return result;
}

void enterProgramDirectory(const std::filesystem::path& dir, std::error_code&) {
  std::error_code ignored;
  std::filesystem::current_path(dir, ignored);
}

bool ownConsoleWindow() {
  // A console shared with a command prompt lists that process too.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void waitForEnter() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

void setupConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(onControl, TRUE);
  // In a console window of the program's own, a click would start a
  // selection (QuickEdit), and a console in selection mode takes no output
  // until it ends. A console shared with the shell that started the program
  // keeps the mode its user chose.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (GetConsoleMode(input, &mode)) {
    SetConsoleMode(input, (mode & ~DWORD{ENABLE_QUICK_EDIT_MODE}) | ENABLE_EXTENDED_FLAGS);
  }
}

void openBrowser(const std::string& url) {
  std::wstring wide(url.begin(), url.end());
  std::wstring command = L"rundll32.exe url.dll,FileProtocolHandler " + wide;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace startup
#endif
