// The command line's options, the usage, and the player's texts of start-up failures.
#include "launcher/startuptext.hpp"

#include <initializer_list>

#include "base/console.hpp"
#include "settings.hpp"

namespace startup {
namespace {

#ifdef _WIN32
// A constant instead of further #ifdefs: both branches of each test on it are compiled on every
// system.
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

bool asksForHelp(std::string_view arg) {
  // Elsewhere "/?" is an ordinary path, so it counts as a file name there.
  return arg == "-h" || arg == "--help" || (windows && arg == "/?");
}

// A word in the place of options that is one, known or not; "-" alone is
// a file name, as for other command-line programs.
bool isOption(std::string_view arg) {
  // "/?" has no leading "-" and is caught by the second test alone. "--" would pass as an option,
  // which is why readCommand looks for it first. An empty argument is no option and ends up among
  // the files.
  return (arg.starts_with('-') && arg != "-") || asksForHelp(arg);
}

// Windows error codes (winerror.h), for error codes of the system's own category there.
constexpr int errorAccessDenied = 5;
constexpr int errorWriteProtect = 19;
constexpr int errorSharingViolation = 32;
constexpr int errorLockViolation = 33;
constexpr int errorHandleDiskFull = 39;
constexpr int errorDiskFull = 112;

// Whether ec is one of the conditions, or on Windows, for an error code of
// the system's own category, one of its codes: such codes are no errno
// values, whatever number they share with one.
bool isOneOf(const std::error_code& ec, std::initializer_list<std::errc> conditions,
             std::initializer_list<int> windowsCodes) {
  // On Windows a code of another category, such as the generic one, still goes on to the
  // conditions below.
  if (windows && ec.category() == std::system_category()) {
    for (int code : windowsCodes) {
      if (ec.value() == code) return true;
    }
    // A system code that is not listed ends the search; it is not compared with the conditions as
    // well.
    return false;
  }
  for (std::errc condition : conditions) {
    // The comparison goes through the code's category, so on Linux a system code ENOSPC equals
    // no_space_on_device although the categories differ.
    if (ec == condition) return true;
  }
  return false;
}

bool isDiskFull(const std::error_code& ec) {
  return isOneOf(ec, {std::errc::no_space_on_device}, {errorDiskFull, errorHandleDiskFull});
}

bool isInUse(const std::error_code& ec) {
  return isOneOf(ec, {std::errc::device_or_resource_busy, std::errc::text_file_busy},
                 {errorSharingViolation, errorLockViolation});
}

bool isRefused(const std::error_code& ec) {
  // A read-only file system counts as refused because the advice is the same: move the program to
  // a folder that can be written to.
  return isOneOf(ec,
                 {std::errc::permission_denied, std::errc::operation_not_permitted,
                  std::errc::read_only_file_system},
                 {errorAccessDenied, errorWriteProtect});
}

}  // namespace

Command readCommand(const std::vector<std::string>& args) {
  Command command;
  // Marks where the file names begin. Only the first argument is tested for being an option.
  auto files = args.begin();
  if (files != args.end() && *files == "--") {
    // Skips the "--" itself: the arguments "--" and "--help" give one file named "--help".
    ++files;
  } else if (files != args.end() && isOption(*files)) {
    // The first option decides: what follows it is not looked at.
    if (asksForHelp(*files)) {
      command.kind = Command::Kind::help;
    } else if (*files == "--version") {
      command.kind = Command::Kind::version;
    } else if (*files == "--trust") {
      command.kind = Command::Kind::trust;
    } else if (*files == "--untrust") {
      command.kind = Command::Kind::untrust;
    } else {
      command.kind = Command::Kind::unknownOption;
      // Kept as typed; unknownOptionLine makes it printable. For "-x" and "a.zip" the option is
      // "-x" and files stays empty.
      command.option = *files;
    }
    return command;
  }
  // The arguments "a.zip" and "--help" give two files. The count is not checked here: no argument
  // at all is a start with an empty list.
  command.files.assign(files, args.end());
  return command;
}

std::string unknownOptionLine(std::string_view program, std::string_view option) {
  const std::string name(program);
  // The option is raw text from the command line, so it goes through console::printable before it
  // is shown, here in two places.
  const std::string shown = console::printable(option);
  // The second piece of advice relies on the "--" branch of readCommand: for "-x.zip" it suggests
  // "-- -x.zip", which is then read as a file.
  return "「" + shown + "」というオプションはありません。使い方は " + name +
         " --help で表示します。この名前のファイルを指定するときは " + name + " -- " + shown +
         " としてください\n";
}

std::string usage(std::string_view program) {
  const std::string name(program);
  // The descriptions start after 18 columns on Windows and after 15 elsewhere, since "/?" widens
  // the first option there. A new option needs a row in both widths. The ports and folder names
  // are spelled out in the text, so a change to them has to be repeated here.
  return "使い方: " + name +
         " [--] アカウントの ZIP ファイル\n"
         "アカウントの ZIP ファイルをプログラムと同じフォルダーの userdata に展開し、自分の"
         "マイページを https://127.0.0.1:8443 から 8499 までの空いている最初のポートで開きます。\n"
         "相対的なファイル名は起動したフォルダーから数え、そこになければプログラムのフォルダーから"
         "数えます。userdata、cert、cache、ca と "
         "lumetra-mypage.lock はプログラムと同じフォルダーに作られます。\n"
         "終わるときは Ctrl-C を押すか、ウィンドウを閉じてください。\n" +
         (windows ? "  -h, --help, /?  この説明を表示します\n"
                  : "  -h, --help   この説明を表示します\n") +
         (windows ? "  --version       バージョンを表示します\n"
                  : "  --version    バージョンを表示します\n") +
         (windows
              ? "  --trust         127.0.0.1 と ::1 だけを保証する認証局を作り、そのルート証明書を"
                "このユーザーの信頼ストアに登録します。次の起動から証明書の警告が出なくなります\n"
              : "  --trust      127.0.0.1 と ::1 だけを保証する認証局を作り、そのルート証明書を"
                "このユーザーの信頼ストアに登録します。次の起動から証明書の警告が出なくなります"
                "\n") +
         (windows ? "  --untrust       --trust の認証局を信頼ストアから外し、ca を消します\n"
                  : "  --untrust    --trust の認証局を信頼ストアから外し、ca を消します\n") +
         (windows ? "  --              これより後ろはすべてファイル名です\n"
                  : "  --           これより後ろはすべてファイル名です\n");
}

std::string usageLine(std::string_view program) {
  const std::string name(program);
  return "使い方: " + name + " [--] アカウントの ZIP ファイル (くわしくは " + name + " --help)\n";
}

std::string oneArchiveLine(std::size_t given) {
  return "ファイルが " + std::to_string(given) +
         " 個渡されました。アカウントの ZIP ファイルを 1 つだけ指定するか、1 つだけドロップして"
         "ください\n";
}

std::string versionLine() {
  return "lumetra-mypage " + std::string(settings::version) + "\n";
}

std::string waitingLine() {
  return "このフォルダーでほかの起動が進んでいます。終わるまで待ちます\n";
}

std::string servingLine(std::string_view url) {
  return "このフォルダーのプログラムがすでに " + std::string(url) +
         " で動いています。そのページにもこれから展開するアーカイブの内容が表示されます\n";
}

std::string unusableAuthorityLine(std::string_view cause) {
  // playerText strips line breaks from the end of the cause, so the one added here is what ends
  // the line.
  return "ca: " +
         playerText("--trust で作った認証局が使えないので、自己署名の証明書で起動します",
                    "--trust でもう一度作るか、--untrust で外してください", cause) +
         "\n";
}

std::string playerText(std::string_view happened, std::string_view todo, std::string_view cause) {
  // System messages may end in a line break (Windows).
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' ')) {
    // Only the view shrinks, not the caller's text. "Access is denied.\r\n" loses the "\n", then
    // the "\r", and the closing parenthesis stays on the same line. A cause of nothing but blanks
    // ends as "()".
    cause.remove_suffix(1);
  }
  // The full stop after what happened is added here, so callers pass both sentences without one.
  return std::string(happened) + "。" + std::string(todo) + " (" + std::string(cause) + ")";
}

std::string archiveInTheWayText(std::string_view place, std::string_view cause) {
  return playerText(
      "アカウントの ZIP ファイルが、プログラムが起動のたびに書き換えたり消したりする"
      "場所（" +
          std::string(place) + "）にあります",
      "ZIP ファイルをほかのフォルダーに移してから、移した先の ZIP ファイルを指定して"
      "起動してください",
      cause);
}

FileTrouble troubleOf(const std::error_code& ec) {
  // The three groups have no code in common, so the order of the tests does not matter. A code
  // that means success falls through to other.
  if (isDiskFull(ec)) return FileTrouble::diskFull;
  if (isInUse(ec)) return FileTrouble::inUse;
  if (isRefused(ec)) return FileTrouble::refused;
  return FileTrouble::other;
}

std::string fileFault(std::string_view doing, std::string_view what, const std::error_code& ec) {
  // Built first because every outcome uses it, either in parentheses or alone: "write", "userdata"
  // and a full disk on Linux give "write userdata: No space left on device".
  const std::string cause = std::string(doing) + " " + std::string(what) + ": " + ec.message();
  // Every FileTrouble is named and there is no default, so a compiler can warn when a new one is
  // not handled.
  switch (troubleOf(ec)) {
    case FileTrouble::diskFull:
      return playerText("ディスクの空きが足りません", "空きを作ってから、もう一度起動してください",
                        cause);
    case FileTrouble::inUse:
      return playerText("ほかのプログラムがファイルかフォルダーを使っています",
                        "プログラムのフォルダーの中を開いているエクスプローラーやコマンド"
                        "プロンプトなどを閉じてから、もう一度起動してください",
                        cause);
    case FileTrouble::refused:
      return playerText("プログラムのフォルダーの中に書き込めません",
                        "プログラムをドキュメントなど自分のフォルダーに移してから起動してください",
                        cause);
    case FileTrouble::other:
      break;
  }
  return cause;
}

}  // namespace startup
