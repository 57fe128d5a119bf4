/*
 * Checks how the command line is read and how the messages for the player are put together. The
 * command tests compare the kind, the files and the refused word for each argument list. The
 * message tests fix the wording a player acts on and make sure that the technical cause stays in
 * the text.
 */
#include "launcher/startuptext.hpp"

#include <gtest/gtest.h>

namespace {

using startup::Command;

// Reading stops at the first word that settles the matter. "--help" before "--frobnicate" is help,
// and the other way round it is an unknown option. A lone "-" and an empty word are file names,
// and options are matched with their case, so "--HELP" is refused.
TEST(Command, OptionsBeforeTheFirstFileNameTheFirstOneCounting) {
  struct Case {
    // The program's own name is not among them: an empty list is a start without files.
    std::vector<std::string> args;
    Command::Kind kind;
    // Filled for a start only; "--help a.zip" drops the file. One "--" ahead of the files is taken
    // away, so "-- -- -h" leaves "--" and "-h", but after a file name it is kept as a file.
    std::vector<std::string> files;
    std::string option;  // the word refused
  } cases[] = {
      {{}, Command::Kind::start, {}, ""},
      {{"a.zip"}, Command::Kind::start, {"a.zip"}, ""},
      {{"-h"}, Command::Kind::help, {}, ""},
      {{"--help", "a.zip"}, Command::Kind::help, {}, ""},
      {{"--version"}, Command::Kind::version, {}, ""},
      {{"--version", "-h"}, Command::Kind::version, {}, ""},
      {{"--help", "--frobnicate"}, Command::Kind::help, {}, ""},
      {{"--frobnicate", "--help"}, Command::Kind::unknownOption, {}, "--frobnicate"},
      {{"-x"}, Command::Kind::unknownOption, {}, "-x"},
      {{"-x.zip"}, Command::Kind::unknownOption, {}, "-x.zip"},
      {{"--HELP", "a.zip"}, Command::Kind::unknownOption, {}, "--HELP"},
      {{"-"}, Command::Kind::start, {"-"}, ""},
      {{"-", "--help"}, Command::Kind::start, {"-", "--help"}, ""},
      {{""}, Command::Kind::start, {""}, ""},
      {{"a.zip", "--help"}, Command::Kind::start, {"a.zip", "--help"}, ""},
      {{"a.zip", "-x"}, Command::Kind::start, {"a.zip", "-x"}, ""},
      {{"a.zip", "--"}, Command::Kind::start, {"a.zip", "--"}, ""},
      {{"--", "--help"}, Command::Kind::start, {"--help"}, ""},
      {{"--", "-x"}, Command::Kind::start, {"-x"}, ""},
      {{"--", "--", "-h"}, Command::Kind::start, {"--", "-h"}, ""},
      {{"--"}, Command::Kind::start, {}, ""},
      {{"--trust"}, Command::Kind::trust, {}, ""},
      {{"--untrust", "a.zip"}, Command::Kind::untrust, {}, ""},
      {{"--trust", "--untrust"}, Command::Kind::trust, {}, ""},
      {{"--untrust", "--help"}, Command::Kind::untrust, {}, ""},
      {{"--", "--trust"}, Command::Kind::start, {"--trust"}, ""},
      {{"a.zip", "--trust"}, Command::Kind::start, {"a.zip", "--trust"}, ""},
#ifdef _WIN32
      {{"/?"}, Command::Kind::help, {}, ""},
#else
      {{"/?"}, Command::Kind::start, {"/?"}, ""},
#endif
  };
  for (const Case& c : cases) {
    const Command command = startup::readCommand(c.args);
    std::string shown;
    // The brackets make an empty argument visible: it shows as [] while an empty list shows
    // nothing.
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.files, c.files);
    EXPECT_EQ(command.option, c.option);
  }
}

// The escape byte must come out as %1B in both places where the word is repeated, or printing the
// line would send a control sequence to the terminal.
TEST(Command, AnUnknownOptionIsNamedWithTheWayToUseItAsAFileName) {
  EXPECT_EQ(
      startup::unknownOptionLine("lumetra-mypage", "-x\x1b[2J"),
      "「-x%1B[2J」というオプションはありません。使い方は lumetra-mypage --help で表示します。"
      "この名前のファイルを指定するときは lumetra-mypage -- -x%1B[2J としてください\n");
}

TEST(Usage, ListsTheTrustOptions) {
  const std::string text = startup::usage("lumetra-mypage");
  // The line break and indent before the option and the space after it ask for an entry of its own
  // in the list; a mention within a sentence isn't enough.
  for (const char* option : {"\n  --trust ", "\n  --untrust "}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(FileFault, TellsWhatToDoForCausesThePlayerCanMend) {
  struct Case {
    std::errc cause;
    std::string happened;  // the text's start; empty: the technical text alone
  } cases[] = {
      {std::errc::no_space_on_device, "ディスクの空きが足りません。"},
      {std::errc::device_or_resource_busy,
       "ほかのプログラムがファイルかフォルダーを使っています。"},
      {std::errc::permission_denied, "プログラムのフォルダーの中に書き込めません。"},
      {std::errc::read_only_file_system, "プログラムのフォルダーの中に書き込めません。"},
      {std::errc::io_error, ""},
  };
  for (const Case& c : cases) {
    const std::error_code ec = std::make_error_code(c.cause);
    SCOPED_TRACE(ec.message());
    const std::string text = startup::fileFault("write", "user.json", ec);
    // Built from the same error code, as the system's wording differs between platforms.
    const std::string technical = "write user.json: " + ec.message();
    if (c.happened.empty()) {
      // A cause without advice gives the technical text bare, with no brackets around it.
      EXPECT_EQ(text, technical);
    } else {
      EXPECT_TRUE(text.starts_with(c.happened)) << text;
      // Only the start and the end are fixed, so the advice between them can be reworded as long
      // as it closes with the request and the bracketed cause.
      EXPECT_TRUE(text.ends_with("してください (" + technical + ")")) << text;
    }
  }
}

// The line break at the end of the cause is cut, which keeps the closing bracket on the same line;
// the cause's own full stop stays. The Japanese full stop between the two sentences is added by
// playerText.
TEST(PlayerText, KeepsTheCauseOnTheLine) {
  EXPECT_EQ(startup::playerText("起きたこと", "すること", "cause.\r\n"),
            "起きたこと。すること (cause.)");
}

}  // namespace
