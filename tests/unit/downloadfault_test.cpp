#include <gtest/gtest.h>

#include "launcher/unzipdb.hpp"

namespace {

using httpclient::Failure;

// A mirror under the never-resolving "invalid" name is the build's
// placeholder: the text says so instead of sending the player to check the
// network; a real host keeps the text of what failed.
TEST(DownloadFault, APlaceholderMirrorIsToldAsABuildWithoutOne) {
  const std::string built =
      "このプログラムは、接続できるランキングデータのダウンロード元を設定せずにビルドされています。"
      "ダウンロード元を設定してビルドしたプログラムを使ってください (cause)";
  const std::string offline =
      "ランキングデータのダウンロード元に接続できません。インターネットにつながっているか確かめて"
      "から、もう一度起動してください (cause)";
  struct Case {
    std::string url;
    Failure failure;
    std::string text;
  } cases[] = {
      {"https://mirror.lumetra.invalid/lumetra/db_ja.zip", Failure::unreachable, built},
      {"https://MIRROR.Example.INVALID./db_ja.zip", Failure::unreachable, built},
      {"http://user@mirror.invalid:8080/db_ja.zip", Failure::stalled, built},
      {"http://invalid/db_ja.zip", Failure::unreachable, built},
      {"http://127.0.0.1:18480/lumetra/db_ja.zip", Failure::unreachable, offline},
      {"https://mirror.example.org/invalid/db_ja.zip", Failure::unreachable, offline},
      {"https://invalid.example.org/db_ja.zip", Failure::unreachable, offline},
      {"https://mirror.notinvalid/db_ja.zip", Failure::unreachable, offline},
      {"https://mirror.example.org/x.invalid", Failure::unreachable, offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(launcher::downloadFault(c.failure, "cause", c.url), c.text);
  }
}

}  // namespace
