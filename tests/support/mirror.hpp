// The test mirror (tools/mirror) run for one test: a served directory, a rules
// file that makes it misbehave for chosen paths, and the requests it got.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace testsupport {

struct MirrorOptions {
  int port = 18480;  // the port the test builds' mirror addresses name
  std::string cert;  // PEM files: serve HTTPS instead of HTTP
  std::string key;
};

class Mirror {
 public:
  explicit Mirror(const MirrorOptions& options = {});
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Serves bytes at /lumetra/<name>.
  void put(const std::string& name, std::string_view bytes);
  // The directory served under /lumetra/.
  fs::path root() const { return dir_.path / "root"; }
  // Changes the answer for a request path, e.g. rule("/lumetra/db_ja.zip", "cut 10");
  // the actions are listed in tools/mirror/main.cpp.
  void rule(const std::string& path, const std::string& action);
  // "METHOD TARGET" of every request so far, in order.
  std::vector<std::string> requests() const;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
