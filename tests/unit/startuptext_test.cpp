#include "launcher/startuptext.hpp"

#include <gtest/gtest.h>

namespace {

using startup::Command;

TEST(Command, OptionsUntilADoubleDashEveryOtherArgumentAFile) {
  struct Case {
    std::vector<std::string> args;
    Command::Kind kind;
    std::vector<std::string> files;
  } cases[] = {
      {{}, Command::Kind::start, {}},
      {{"a.zip"}, Command::Kind::start, {"a.zip"}},
      {{"-h"}, Command::Kind::help, {}},
      {{"a.zip", "--help"}, Command::Kind::help, {"a.zip"}},
      {{"--version"}, Command::Kind::version, {}},
      {{"--version", "-h"}, Command::Kind::version, {}},
      {{"--", "--help"}, Command::Kind::start, {"--help"}},
      {{"--", "--", "-h"}, Command::Kind::start, {"--", "-h"}},
      {{"--"}, Command::Kind::start, {}},
      {{"-x.zip"}, Command::Kind::start, {"-x.zip"}},
      {{"--HELP", "-help"}, Command::Kind::start, {"--HELP", "-help"}},
      {{"--trust"}, Command::Kind::trust, {}},
      {{"--untrust", "a.zip"}, Command::Kind::untrust, {"a.zip"}},
      {{"--trust", "--untrust"}, Command::Kind::trust, {}},
      {{"--untrust", "--help"}, Command::Kind::untrust, {}},
      {{"--", "--trust"}, Command::Kind::start, {"--trust"}},
#ifdef _WIN32
      {{"/?"}, Command::Kind::help, {}},
#else
      {{"/?"}, Command::Kind::start, {"/?"}},
#endif
  };
  for (const Case& c : cases) {
    const Command command = startup::readCommand(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(command.kind, c.kind);
    if (c.kind == Command::Kind::start) {
      EXPECT_EQ(command.files, c.files);
    }
  }
}

TEST(Usage, ListsTheTrustOptions) {
  const std::string text = startup::usage("lumetra-mypage");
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
    const std::string technical = "write user.json: " + ec.message();
    if (c.happened.empty()) {
      EXPECT_EQ(text, technical);
    } else {
      EXPECT_TRUE(text.starts_with(c.happened)) << text;
      EXPECT_TRUE(text.ends_with("してください (" + technical + ")")) << text;
    }
  }
}

TEST(PlayerText, KeepsTheCauseOnTheLine) {
  EXPECT_EQ(startup::playerText("起きたこと", "すること", "cause.\r\n"),
            "起きたこと。すること (cause.)");
}

}  // namespace
