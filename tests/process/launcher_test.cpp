#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "owned.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void prepareArchive(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

// The extraction's progress bar for that one-entry archive.
const std::string progressBar =
    "\r[" + std::string(40, ' ') + "] 0.0%\r[" + std::string(40, '=') + "] 100.0%\n";

TEST(Launcher, WrongArgumentCountExitsTwoAndCreatesNothing) {
  const std::string usageLine =
      "使い方: lumetra-mypage [--] アカウントの ZIP ファイル (くわしくは "
      "lumetra-mypage --help)\n";
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{}, usageLine},
      {{"--"}, usageLine},
      {{"a.zip", "b.zip"},
       "ファイルが 2 個渡されました。アカウントの ZIP ファイルを 1 つだけ指定するか、1 つだけ"
       "ドロップしてください\n"},
      {{"--", "a.zip", "--", "b.zip"},
       "ファイルが 3 個渡されました。アカウントの ZIP ファイルを 1 つだけ指定するか、1 つだけ"
       "ドロップしてください\n"},
      // Options count only before the archive name.
      {{"player.zip", "--help"},
       "ファイルが 2 個渡されました。アカウントの ZIP ファイルを 1 つだけ指定するか、1 つだけ"
       "ドロップしてください\n"},
      {{"player.zip", "--frobnicate"},
       "ファイルが 2 個渡されました。アカウントの ZIP ファイルを 1 つだけ指定するか、1 つだけ"
       "ドロップしてください\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    Program program({.args = c.args, .waitForServer = false, .presetRankingDatabase = false});
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(program.output(), "ユーザーデータファイルを指定してください\n");
    // Advice for a console window of the program's own never reaches a file.
    EXPECT_EQ(program.errors(), c.errors);
    EXPECT_EQ(listing(program.dir()), std::vector<fs::path>{"lumetra-mypage"});
    EXPECT_TRUE(listing(program.caller()).empty());
  }
}

// Usage and version are answered before anything is written.
TEST(Launcher, UsageAndVersionWriteNothing) {
  const std::string usage =
      "使い方: lumetra-mypage [--] アカウントの ZIP ファイル\n"
      "アカウントの ZIP ファイルをプログラムと同じフォルダーの userdata "
      "に展開し、自分のマイページを "
      "https://127.0.0.1:8443 から 8499 までの空いている最初のポートで開きます。\n"
      "相対的なファイル名は起動したフォルダーから数え、そこになければプログラムのフォルダーから"
      "数えます。userdata、cert、cache、ca と "
      "lumetra-mypage.lock はプログラムと同じフォルダーに作られます。\n"
      "終わるときは Ctrl-C を押すか、ウィンドウを閉じてください。\n"
      "  -h, --help   この説明を表示します\n"
      "  --version    バージョンを表示します\n"
      "  --trust      127.0.0.1 と ::1 だけを保証する認証局を作り、そのルート証明書をこのユーザーの"
      "信頼ストアに登録します。次の起動から証明書の警告が出なくなります\n"
      "  --untrust    --trust の認証局を信頼ストアから外し、ca を消します\n"
      "  --           これより後ろはすべてファイル名です\n";
  const std::string version = "lumetra-mypage " LUMETRA_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--help", "player.zip"}, usage},
      {{"--version"}, version},
      {{"--version", "--help"}, version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Program program({.args = c.args,
                     .prepare = prepareArchive,
                     .waitForServer = false,
                     .presetRankingDatabase = false});
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.output(), c.output);
    EXPECT_EQ(program.errors(), "");
    EXPECT_EQ(listing(program.dir()), (std::vector<fs::path>{"lumetra-mypage", "player.zip"}));
    EXPECT_TRUE(listing(program.caller()).empty());
  }
}

// An unknown option is refused before anything is written, the archive
// among the arguments or not.
TEST(Launcher, AnUnknownOptionIsRefusedAndWritesNothing) {
  const auto refused = [](const std::string& option) {
    return "「" + option +
           "」というオプションはありません。使い方は lumetra-mypage --help で表示します。この名前の"
           "ファイルを指定するときは lumetra-mypage -- " +
           option + " としてください\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{"--frobnicate"}, refused("--frobnicate")},
      {{"-x"}, refused("-x")},
      {{"-x", "player.zip"}, refused("-x")},
      {{"--player.zip"}, refused("--player.zip")},
      {{"--frobnicate", "--help"}, refused("--frobnicate")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Program program({.args = c.args,
                     .prepare =
                         [](const fs::path& dir) {
                           prepareArchive(dir);
                           fs::copy_file(dir / "player.zip", dir / "-x");
                           fs::copy_file(dir / "player.zip", dir / "--player.zip");
                         },
                     .waitForServer = false,
                     .presetRankingDatabase = false});
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(program.output(), "");
    EXPECT_EQ(program.errors(), c.errors);
    EXPECT_EQ(listing(program.dir()),
              (std::vector<fs::path>{"--player.zip", "-x", "lumetra-mypage", "player.zip"}));
    EXPECT_TRUE(listing(program.caller()).empty());
  }
}

// After "--" an archive may have the name of an option; "-" alone is a name.
TEST(Launcher, ADoubleDashEndsTheOptions) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--", "--help"}, {"--", "-x"}, {"-"}}) {
    SCOPED_TRACE(args.back());
    Program program({.args = args, .prepare = [&](const fs::path& dir) {
                       makeZip(dir / args.back(), {{"user.json", "{}"}});
                     }});
    EXPECT_TRUE(program.output().starts_with("ユーザーデータ展開\n")) << program.output();
    EXPECT_EQ(readFile(program.dir() / "userdata" / "user.json"), "{}");
  }
}

TEST(Launcher, StartsServerBesideTheProgramAndOpensTheBrowser) {
  Program program({.args = {"player.zip"}, .prepare = prepareArchive});
  const std::string url = "https://127.0.0.1:" + std::to_string(program.port());
  EXPECT_TRUE(program.output().starts_with("ユーザーデータ展開\n"));
  EXPECT_NE(program.output().find("サーバー起動成功: " + url + "\n"), std::string::npos);
  for (int i = 0; i < 100 && program.browser().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(program.browser(), url);
  // The opener has run and printed: none of it is on the program's console.
  EXPECT_EQ(program.output(),
            "ユーザーデータ展開\n" + progressBar + "サーバー起動成功: " + url + "\n");
  EXPECT_EQ(program.errors(), "");
  EXPECT_TRUE(fs::is_regular_file(program.dir() / "cert" / "cert.pem"));
  EXPECT_TRUE(listing(program.caller()).empty());
  EXPECT_TRUE(program.running());
}

// Every file below dir with its content.
std::map<fs::path, std::string> filesBelow(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(dir)] = readFile(entry.path());
  }
  return files;
}

// A relative archive name counts from the folder the program is started
// from, then from the program's own; what a start writes lies beside the
// program either way.
TEST(Launcher, ARelativeNameIsLookedForWhereTheProgramIsStartedThenBesideIt) {
  struct Case {
    std::string what;
    std::string argument;
    std::vector<std::string> started;  // archives made from the folder started from
    std::vector<std::string> beside;   // archives made beside the program
    std::string served;                // whose archive is extracted: "started" or "program"
  } cases[] = {
      {"only where it is started", "mine.zip", {"mine.zip"}, {}, "started"},
      {"in both folders", "mine.zip", {"mine.zip"}, {"mine.zip"}, "started"},
      {"in a folder below both", "dl/mine.zip", {"dl/mine.zip"}, {"dl/mine.zip"}, "started"},
      {"above where it is started", "../mine.zip", {"../mine.zip"}, {}, "started"},
      {"only beside the program", "mine.zip", {"dl/mine.zip"}, {"mine.zip"}, "program"},
  };
  const auto archive = [](const fs::path& path, const std::string& folder) {
    fs::create_directories(path.parent_path());
    makeZip(path, {{"user.json", "{\"from\":\"" + folder + "\"}"}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir place;
    const fs::path started = place.path / "here";
    fs::create_directories(started);
    for (const std::string& name : c.started) archive(started / name, "started");
    const std::map<fs::path, std::string> before = filesBelow(place.path);
    Program program({.args = {c.argument},
                     .prepare =
                         [&](const fs::path& dir) {
                           for (const std::string& name : c.beside) archive(dir / name, "program");
                         },
                     .from = started});
    EXPECT_EQ(readFile(program.dir() / "userdata" / "user.json"),
              "{\"from\":\"" + c.served + "\"}");
    EXPECT_EQ(program.errors(), "");
    EXPECT_TRUE(fs::is_regular_file(program.dir() / "cert" / "cert.pem"));
    EXPECT_EQ(filesBelow(place.path), before);
  }
}

TEST(Launcher, CertificateFailureEndsTheStartBeforeTheServer) {
  Program program({.args = {"player.zip"},
                   .prepare =
                       [](const fs::path& dir) {
                         prepareArchive(dir);
                         writeFile(dir / "cert", "not a directory");
                       },
                   .waitForServer = false});
  EXPECT_EQ(program.wait(), 1);
  const std::string out = program.output();
  EXPECT_NE(out.find("\nerror:mkdir ./cert: "), std::string::npos) << out;
  EXPECT_EQ(out.find("サーバー起動成功"), std::string::npos) << out;
  EXPECT_EQ(program.browser(), "");
}

// Start-up steps that write run under a lock on a file beside the program;
// where that file cannot be had, the start ends before anything is written.
TEST(Launcher, ALockThatCannotBeHadEndsTheStart) {
  Program program({.args = {"player.zip"},
                   .prepare =
                       [](const fs::path& dir) {
                         prepareArchive(dir);
                         fs::create_directory(dir / "lumetra-mypage.lock");
                       },
                   .waitForServer = false});
  EXPECT_EQ(program.wait(), 1);
  EXPECT_TRUE(program.output().starts_with("error:")) << program.output();
  EXPECT_EQ(listing(program.dir()), (std::vector<fs::path>{"cache", "lumetra-mypage",
                                                           "lumetra-mypage.lock", "player.zip"}));
}

// A start that has to wait for another start in its folder says so, and
// goes on once the other start has let go.
TEST(Launcher, AStartThatWaitsForTheLockSaysSo) {
  TempDir home;
  prepareArchive(home.path);
  fs::create_directories(home.path / "cache" / "jsondb");
  fs::copy_file(programBinary(), home.path / "lumetra-mypage");
  const int held =
      open((home.path / "lumetra-mypage.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Program program({.args = {"player.zip"}, .waitForServer = false, .home = home.path});
  const std::string waiting = "このフォルダーでほかの起動が進んでいます。終わるまで待ちます\n";
  ASSERT_TRUE(program.waitForErrors(waiting));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(program.output(), "");
  close(held);
  EXPECT_TRUE(program.waitForOutput("サーバー起動成功: "));
  EXPECT_EQ(program.errors(), waiting);
}

// A start in a folder that a running copy serves from names that copy's
// address, whose page will show the new archive; a copy that has been
// killed counts for nothing.
TEST(Launcher, AStartBesideARunningCopySaysItsPageChanges) {
  auto serving = [](int port) {
    return "このフォルダーのプログラムがすでに https://127.0.0.1:" + std::to_string(port) +
           " で動いています。そのページにもこれから展開するアーカイブの内容が表示されます\n";
  };
  Program first({.args = {"player.zip"}, .prepare = prepareArchive});
  EXPECT_EQ(first.errors(), "");
  Program second({.args = {"player.zip"}, .home = first.dir()});
  EXPECT_EQ(second.errors(), serving(first.port()));
  EXPECT_TRUE(second.output().starts_with("ユーザーデータ展開\n")) << second.output();
  first.stop();
  Program third({.args = {"player.zip"}, .home = second.dir()});
  EXPECT_EQ(third.errors(), serving(second.port()));
  second.stop();
  third.stop();
  Program fourth({.args = {"player.zip"}, .home = third.dir()});
  EXPECT_EQ(fourth.errors(), "");
}

// What one start leaves never locks the next one out: an archive kept inside
// userdata is there for the next start, and an old tree this user cannot
// remove is left with one line on standard error, start after start.
TEST(Launcher, WhatAStartLeavesLetsTheNextOneStart) {
  struct Case {
    std::string what;
    std::string argument;
    std::function<void(const fs::path&)> prepare;
    std::string errors;  // standard error of each start
  } cases[] = {
      {"the archive inside userdata", "userdata/account.zip",
       [](const fs::path& dir) {
         fs::create_directories(dir / "userdata");
         makeZip(dir / "userdata" / "account.zip", {{"user.json", "{}"}});
       },
       ""},
      {"an old tree with a read-only folder", "player.zip",
       [](const fs::path& dir) {
         prepareArchive(dir);
         writeFile(dir / "userdata" / "locked" / "f.json", "{}");
         fs::permissions(dir / "userdata" / "locked", fs::perms(0555));
       },
       "lumetra-mypage.userdata-old "
       "はもう使われませんが、削除できませんでした。削除するには、それを"
       "作ったユーザー（sudo "
       "で起動したときは管理者）の権限が必要です。次の起動でもまた削除を試みます"
       "（remove lumetra-mypage.userdata-old: Permission denied）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Program> first;
    first.emplace(StartOptions{.args = {c.argument}, .prepare = c.prepare, .unprivileged = true});
    const fs::path dir = first->dir();
    const std::string archive = readFile(dir / c.argument);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      std::optional<Program> next;
      if (start == 2) {
        first->stop();
        next.emplace(StartOptions{.args = {c.argument}, .home = dir, .unprivileged = true});
      }
      Program& program = start == 1 ? *first : *next;
      EXPECT_NE(program.output().find("サーバー起動成功"), std::string::npos) << program.output();
      EXPECT_EQ(program.errors(), c.errors);
      EXPECT_EQ(readFile(dir / c.argument), archive);
      EXPECT_EQ(readFile(dir / "userdata" / "user.json"), "{}");
      if (start == 2) next->stop();
    }
  }
}

// A mount that a player made in userdata is left whole: the old tree that
// holds it stays, with one line that says why, and goes at the first start
// after the mount is gone. The archive on the mount is copied, never removed.
TEST(Launcher, WhatIsMountedInUserdataIsLeftWhole) {
  OwnMounts mounts;
  if (!mounts.failure().empty()) GTEST_SKIP() << mounts.failure();
  std::optional<Program> first;
  first.emplace(
      StartOptions{.args = {"userdata/mnt/player.zip"}, .prepare = [&](const fs::path& dir) {
                     writeFile(dir / "userdata" / "old.json", "{}");
                     if (!mounts.tmpfs(dir / "userdata" / "mnt")) return;
                     makeZip(dir / "userdata" / "mnt" / "player.zip", {{"user.json", "{\"n\":1}"}});
                     writeFile(dir / "userdata" / "mnt" / "note.txt", "mine");
                   }});
  const fs::path dir = first->dir();
  const fs::path old = dir / "lumetra-mypage.userdata-old";
  EXPECT_NE(first->output().find("サーバー起動成功"), std::string::npos) << first->output();
  EXPECT_EQ(first->errors(),
            "lumetra-mypage.userdata-old はもう使われませんが、削除できませんでした。"
            "lumetra-mypage.userdata-old/mnt にほかのファイルシステムがマウントされています。"
            "マウントされているものには手を付けていません。マウントを外すと、次の起動で削除されます"
            "（remove lumetra-mypage.userdata-old: a file system is mounted at "
            "lumetra-mypage.userdata-old/mnt）\n");
  EXPECT_EQ(readFile(old / "mnt" / "note.txt"), "mine");
  const std::string archive = readFile(old / "mnt" / "player.zip");
  EXPECT_FALSE(archive.empty());
  EXPECT_EQ(readFile(dir / "userdata" / "mnt" / "player.zip"), archive);
  EXPECT_EQ(readFile(dir / "userdata" / "user.json"), "{\"n\":1}");
  EXPECT_FALSE(fs::exists(dir / "userdata" / "old.json"));
  EXPECT_EQ(listing(old), std::vector<fs::path>{"mnt"});
  first->stop();

  mounts.unmountBelow(dir);
  Program next({.args = {"userdata/mnt/player.zip"}, .home = dir});
  EXPECT_NE(next.output().find("サーバー起動成功"), std::string::npos) << next.output();
  EXPECT_EQ(next.errors(), "");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(readFile(dir / "userdata" / "mnt" / "player.zip"), archive);
}

// userdata/ that is itself a mount point cannot be replaced, nor emptied
// without deleting what the mounted file system holds: the start ends with
// advice before anything changes, and leaves no working folder.
TEST(Launcher, AUserdataThatIsAMountPointEndsTheStartUnchanged) {
  OwnMounts mounts;
  if (!mounts.failure().empty()) GTEST_SKIP() << mounts.failure();
  std::optional<Program> program;
  program.emplace(StartOptions{.args = {"player.zip"},
                               .prepare =
                                   [&](const fs::path& dir) {
                                     prepareArchive(dir);
                                     if (!mounts.tmpfs(dir / "userdata")) return;
                                     writeFile(dir / "userdata" / "note.txt", "mine");
                                   },
                               .waitForServer = false});
  EXPECT_EQ(program->wait(), 1);
  EXPECT_EQ(
      program->output(),
      "ユーザーデータ展開\n\nerror:userdata: "
      "このフォルダーにはほかのファイルシステムがマウントされています。プログラムは起動のたびに"
      "このフォルダーを丸ごと作り直すので、マウントを外してから、もう一度起動してください。"
      "マウントされているものには手を付けていません (userdata is a mount point)\n");
  const fs::path dir = program->dir();
  EXPECT_EQ(listing(dir), (std::vector<fs::path>{"cache", "lumetra-mypage", "lumetra-mypage.lock",
                                                 "player.zip", "userdata"}));
  EXPECT_EQ(listing(dir / "userdata"), std::vector<fs::path>{"note.txt"});
  EXPECT_EQ(readFile(dir / "userdata" / "note.txt"), "mine");
  mounts.unmountBelow(dir);
}

// After a start with sudo, whose files this user may not write, the user's
// own start starts: the certificate's folder is set aside and made anew, the
// killed start's temporary place (its lock file readable, or not even that)
// is no running copy, and what cannot be removed gets one line each.
TEST(Launcher, WhatAStartWithSudoLeftLetsTheUsersOwnStartStart) {
  std::optional<Program> sudo;
  sudo.emplace(StartOptions{.args = {"player.zip"}, .prepare = prepareArchive});
  const fs::path dir = sudo->dir();
  sudo->stop();
  std::vector<fs::path> places;
  for (const auto& e : fs::directory_iterator(dir / "cache" / ".partial"))
    places.push_back(e.path());
  ASSERT_EQ(places.size(), 1u);
  ASSERT_TRUE(fs::exists(places[0] / "address"));
  const fs::path closed = dir / "cache" / ".partial" / "00000000000000ff";
  writeFile(closed / "address", "https://127.0.0.1:8450");
  writeFile(closed / "lock", "");
  const std::string oldCert = readFile(dir / "cert" / "cert.pem");
  for (const fs::path& file : {dir / "cert" / "cert.pem", dir / "cert" / "key.pem",
                               places[0] / "lock", places[0] / "address", closed / "address"}) {
    fs::permissions(file, fs::perms(0444));
  }
  fs::permissions(closed / "lock", fs::perms(0));
  for (const fs::path& folder : {dir / "cert", places[0], closed}) {
    fs::permissions(folder, fs::perms(0555));
  }

  Program user({.args = {"player.zip"}, .home = dir, .unprivileged = true});
  EXPECT_NE(user.output().find("サーバー起動成功"), std::string::npos) << user.output();
  auto leftover = [](const std::string& path) {
    return path +
           " はもう使われませんが、削除できませんでした。削除するには、それを作ったユーザー（sudo "
           "で起動したときは管理者）の権限が必要です。次の起動でもまた削除を試みます（remove " +
           path + ": Permission denied）";
  };
  std::vector<std::string> lines;
  std::istringstream errors(user.errors());
  for (std::string line; std::getline(errors, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{leftover("./cache/.partial/" + places[0].filename().string()),
                                    leftover("./cache/.partial/00000000000000ff"),
                                    leftover("lumetra-mypage.cert-old")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << user.errors();
  EXPECT_EQ(readFile(dir / "lumetra-mypage.cert-old" / "cert.pem"), oldCert);
  const std::string newCert = readFile(dir / "cert" / "cert.pem");
  EXPECT_TRUE(newCert.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_NE(newCert, oldCert);
  EXPECT_EQ(request(user.port(), "/").ok, true);
}

Cert readCert(const fs::path& path) {
  std::unique_ptr<FILE, Deleter<fclose>> file(fopen(path.c_str(), "r"));
  return Cert(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const fs::path& path) {
  std::unique_ptr<FILE, Deleter<fclose>> file(fopen(path.c_str(), "r"));
  return Key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::string serialOf(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string text(hex);
  OPENSSL_free(hex);
  BN_free(bn);
  return text;
}

TEST(Certificate, HasExactlyTheFieldsOfTheTemplate) {
  Program program({.args = {"player.zip"}, .prepare = prepareArchive});
  Cert cert = readCert(program.dir() / "cert" / "cert.pem");
  ASSERT_TRUE(cert);
  Key key = readKey(program.dir() / "cert" / "key.pem");
  ASSERT_TRUE(key);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Acme Co");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                           X509_get0_notAfter(cert.get())),
            1);
  EXPECT_EQ(days * 86400L + seconds, 31'536'000L);
  EXPECT_LE(std::abs(X509_cmp_current_time(X509_get0_notBefore(cert.get()))), 1);

  // Extensions in order: key usage, extended key usage, basic constraints, alternative names.
  ASSERT_EQ(X509_get_ext_count(cert.get()), 4);
  const int expected[] = {NID_key_usage, NID_ext_key_usage, NID_basic_constraints,
                          NID_subject_alt_name};
  const int critical[] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), expected[i]);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), critical[i]);
  }
  EXPECT_EQ(X509_get_key_usage(cert.get()), KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), XKU_SSL_SERVER);
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_TRUE(constraints);
  EXPECT_EQ(constraints->ca, 0);
  EXPECT_EQ(constraints->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(constraints);

  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_TRUE(names);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_IPADD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->d.iPAddress->data),
                        name->d.iPAddress->length),
            std::string("\x7f\x00\x00\x01", 4));
  GENERAL_NAMES_free(names);

  std::string keyText = readFile(program.dir() / "cert" / "key.pem");
  EXPECT_TRUE(keyText.starts_with("-----BEGIN PRIVATE KEY-----\n")) << keyText.substr(0, 40);
  EXPECT_TRUE(
      readFile(program.dir() / "cert" / "cert.pem").starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(fs::status(program.dir() / "cert" / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Certificate, EveryStartReplacesKeyAndCertificate) {
  std::string oldCert, oldKey, oldSerial;
  {
    Program first({.args = {"player.zip"}, .prepare = prepareArchive});
    oldCert = readFile(first.dir() / "cert" / "cert.pem");
    oldKey = readFile(first.dir() / "cert" / "key.pem");
    oldSerial = serialOf(readCert(first.dir() / "cert" / "cert.pem").get());
  }
  Program second({.args = {"player.zip"}, .prepare = [&](const fs::path& dir) {
                    prepareArchive(dir);
                    writeFile(dir / "cert" / "cert.pem", oldCert);
                    writeFile(dir / "cert" / "key.pem", oldKey);
                  }});
  Cert cert = readCert(second.dir() / "cert" / "cert.pem");
  ASSERT_TRUE(cert);
  EXPECT_NE(serialOf(cert.get()), oldSerial);
  EXPECT_NE(readFile(second.dir() / "cert" / "key.pem"), oldKey);
  EXPECT_EQ(X509_check_private_key(cert.get(), readKey(second.dir() / "cert" / "key.pem").get()),
            1);
}

// A key file left readable by everyone (a copied directory) does not pass its
// mode on to the new key.
TEST(Certificate, TheKeyIsForTheOwnerAloneWhateverWasThere) {
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     prepareArchive(dir);
                     writeFile(dir / "cert" / "key.pem", "old key");
                     fs::permissions(dir / "cert" / "key.pem", fs::perms(0644));
                   }});
  EXPECT_EQ(fs::status(program.dir() / "cert" / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(readKey(program.dir() / "cert" / "key.pem"));
}

// The browser that the opener starts may outlive the program: neither may
// hold the program's port or any other descriptor of the program's.
TEST(Launcher, TheBrowserOpenerGetsNothingButTheStandardStreams) {
  TempDir seen;
  const fs::path list = seen.path / "descriptors.txt";
  const fs::path pidFile = seen.path / "opener.pid";
  // The opener notes its descriptors (find writes the list itself: a
  // redirection would open it in the shell) and stays, as a browser would.
  const std::string part = list.string() + ".part";
  Program program({.args = {"player.zip"},
                   .prepare = prepareArchive,
                   .openerScript = "echo $$ > '" + pidFile.string() + "'\n" +
                                   "find /proc/$$/fd -mindepth 1 -fprintf '" + part +
                                   "' '%f %l\\n'\n" + "mv '" + part + "' '" + list.string() +
                                   "'\n" + "exec sleep 600\n"});
  for (int i = 0; i < 500 && !fs::exists(list); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(list));
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } opener{std::stoi(readFile(pidFile))};
  const int port = program.port();
  program.stop();

  // The port is free once the program has ended.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  close(fd);

  // Standard input, output and error are the null device; the shell running
  // the opener's script may hold the script itself.
  const fs::path script = program.caller().parent_path() / "bin" / "xdg-open";
  std::istringstream lines(readFile(list));
  std::string number, target;
  std::vector<std::string> standard;
  while (lines >> number >> target) {
    if (target == script.string()) continue;
    standard.push_back(number + " " + target);
  }
  std::sort(standard.begin(), standard.end());
  EXPECT_EQ(standard, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
}

// A viewer of the program's output that has been closed costs the lines it
// would have shown, not the program.
TEST(Launcher, AClosedOutputPipeDoesNotEndTheProgram) {
  Program program({.args = {"player.zip"}, .prepare = prepareArchive, .pipedOutput = true});
  program.closeOutput();
  for (int i = 0; i < 3; ++i) {
    Response r = request(program.port(), "/no-such-page");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 404);
  }
  EXPECT_TRUE(program.running());
}

}  // namespace
