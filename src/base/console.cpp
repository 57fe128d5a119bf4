// The console's writer thread and the lines every unit prints through it.
#include "base/console.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/consolequeue.hpp"
#include "base/failure.hpp"
#include "base/utf8.hpp"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#endif

namespace console {
namespace {

// The code point of one valid sequence.
char32_t codePoint(std::string_view sequence) {
  static constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(sequence[0]) & leadBits[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  }
  return c;
}

// What the program's threads share with the console's writer thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable queued;    // the writer waits for texts
  std::condition_variable progress;  // for room in the backlog, and for texts written
  Backlog backlog;
  std::uint64_t written = 0;  // pieces of the backlog written so far
};

#ifdef _WIN32
// A console window shows text written as UTF-16 correctly whatever its code
// page; a file or pipe gets the bytes as they are.
struct Target {
  HANDLE handle;
  bool console;
  std::string carry;  // the start of a sequence cut by the end of a text
};

Target targetFor(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode;
  const bool console =
      handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
  return {handle, console, {}};
}

Target& targetOf(Stream stream) {
  static Target targets[] = {targetFor(STD_OUTPUT_HANDLE), targetFor(STD_ERROR_HANDLE)};
  return targets[stream == Stream::out ? 0 : 1];
}

void writeConsole(Target& target, std::string_view text) {
  const std::u16string utf16 = utf16FromUtf8(text, target.carry);
  const std::wstring wide(utf16.begin(), utf16.end());
  std::size_t at = 0;
  while (at < wide.size()) {
    // In pieces the console takes at once, never between the halves of a
    // surrogate pair.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    if (size > 1 && at + size < wide.size() && wide[at + size - 1] >= 0xD800 &&
        wide[at + size - 1] <= 0xDBFF) {
      --size;
    }
    DWORD done = 0;
    if (!WriteConsoleW(target.handle, wide.data() + at, size, &done, nullptr) || done == 0) return;
    at += done;
  }
}
#endif

// Whether standard output's last text ended inside a line; read by a
// signal handler, hence lock-free and outside the shared state.
std::atomic<bool> lineOpen{false};

// One run of text to one stream. A failed write (a closed pipe, a full
// disk) loses the text and nothing else.
void writeStream(Stream stream, std::string_view text) {
  if (stream == Stream::out && !text.empty()) lineOpen = text.back() != '\n';
#ifdef _WIN32
  Target& target = targetOf(stream);
  if (target.console) {
    writeConsole(target, text);
    return;
  }
#endif
  std::FILE* file = stream == Stream::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

// Writes the pieces in order, each run of one stream's pieces at once.
void writeBatch(std::vector<Piece>& batch) {
#ifdef _WIN32
  // A console draws slowly: of bar redraws that piled up, only the last is shown.
  for (Stream stream : {Stream::out, Stream::err}) {
    if (targetOf(stream).console) coalesceRedraws(batch, stream);
  }
#endif
  std::string run;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    run += batch[i].text;
    if (i + 1 == batch.size() || batch[i + 1].stream != batch[i].stream) {
      writeStream(batch[i].stream, run);
      run.clear();
    }
  }
}

// Takes what is queued and writes it.
void writeNext(Shared& shared) {
  std::vector<Piece> batch;
  std::uint64_t upTo;
  {
    std::unique_lock lock(shared.mutex);
    shared.queued.wait(
        lock, [&] { return !shared.backlog.pieces.empty() || shared.backlog.dropped != 0; });
    batch = takeAll(shared.backlog);
    upTo = shared.backlog.queued;
  }
  // The backlog has room again while this batch is written.
  shared.progress.notify_all();
  writeBatch(batch);
  {
    std::lock_guard lock(shared.mutex);
    shared.written = upTo;
  }
  shared.progress.notify_all();
}

// What a batch throws (no memory for a copy) costs that batch alone: the
// writer goes on, with a line about it, whose batch also counts the lost
// one as written.
[[noreturn]] void writeForever(Shared& shared) {
  for (;;) {
    try {
      writeNext(shared);
    } catch (...) {
      Piece line{Stream::err, "console: " + failureText(std::current_exception()) + "\n"};
      std::lock_guard lock(shared.mutex);
      queueOrDrop(shared.backlog, std::move(line));
    }
  }
}

// Made on first use and never destroyed: its writer runs until the process
// ends, and may be writing when it does.
Shared& shared() {
  static Shared& instance = []() -> Shared& {
    Shared* made = new Shared;
    std::thread(writeForever, std::ref(*made)).detach();
    return *made;
  }();
  return instance;
}

void submit(Stream stream, std::string_view text, bool mayDrop) {
  Shared& s = shared();
  Piece piece{stream, std::string(text)};
  {
    std::unique_lock lock(s.mutex);
    if (mayDrop) {
      if (!queueOrDrop(s.backlog, std::move(piece))) return;
    } else {
      s.progress.wait(lock, [&] { return fits(s.backlog, piece.text.size()); });
      queue(s.backlog, std::move(piece));
    }
  }
  s.queued.notify_one();
}

}  // namespace

void out(std::string_view text) {
  submit(Stream::out, text, true);
}
void err(std::string_view text) {
  submit(Stream::err, text, true);
}
void launcherOut(std::string_view text) {
  submit(Stream::out, text, false);
}
void launcherErr(std::string_view text) {
  submit(Stream::err, text, false);
}

bool outputLineOpen() {
  return lineOpen;
}

void flush() {
  Shared& s = shared();
  std::unique_lock lock(s.mutex);
  // The note about dropped lines counts as queued.
  const std::uint64_t target = s.backlog.queued + (s.backlog.dropped != 0 ? 1 : 0);
  s.progress.wait(lock, [&] { return s.written >= target; });
}

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](std::string_view bytes) {
    for (char byte : bytes) {
      const auto c = static_cast<unsigned char>(byte);
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    bool cut;
    const std::size_t length = utf8SequenceLength(text, i, &cut);
    const auto c = static_cast<unsigned char>(text[i]);
    const std::string_view sequence = text.substr(i, length == 0 ? 1 : length);
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length == 0 || c1 || c < 0x20 || c == 0x7F) {
      escape(sequence);
    } else {
      out += sequence;
    }
    i += sequence.size();
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view text, std::string& carry) {
  std::string joined;
  if (!carry.empty()) {
    joined = carry + std::string(text);
    carry.clear();
    text = joined;
  }
  std::u16string utf16;
  utf16.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool cut;
    const std::size_t length = utf8SequenceLength(text, i, &cut);
    if (cut) {
      carry.assign(text.substr(i));
      break;
    }
    if (length == 0) {
      utf16 += u'\uFFFD';
      ++i;
      continue;
    }
    const char32_t c = codePoint(text.substr(i, length));
    if (c >= 0x10000) {
      utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      utf16 += static_cast<char16_t>(c);
    }
    i += length;
  }
  return utf16;
}

std::string leftoverLine(std::string_view path, std::string_view cause) {
  const std::string shown = printable(path);
  return shown +
         " はもう使われませんが、削除できませんでした。削除するには、それを作ったユーザー（sudo "
         "で起動したときは管理者）の権限が必要です。次の起動でもまた削除を試みます（remove " +
         shown + ": " + std::string(cause) + "）\n";
}

std::string mountedLeftoverLine(std::string_view path, std::string_view mountPoint) {
  const std::string shown = printable(path);
  const std::string mount = printable(mountPoint);
  return shown + " はもう使われませんが、削除できませんでした。" + mount +
         " にほかのファイルシステムがマウントされています。マウントされているものには手を付けて"
         "いません。マウントを外すと、次の起動で削除されます（remove " +
         shown + ": a file system is mounted at " + mount + "）\n";
}

}  // namespace console
