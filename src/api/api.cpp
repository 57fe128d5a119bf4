// Login, logout and the routes that answer with a player file as it stands.
#include "api/api.hpp"

#include "api/jsoncheck.hpp"
#include "base/console.hpp"
#include "base/fileio.hpp"
#include "documents/documents.hpp"
#include "http/urlpath.hpp"
#include "session/session.hpp"

namespace api {

void notAccepted(Reply& w) {
  w.status = 404;
  w.contentType = {};
  w.body.clear();
}

namespace {

// What a thread keeps of the room its largest player file took.
constexpr std::size_t keptStorage = 1 << 20;

// Untyped on purpose: the server labels these JSON texts by sniffing.
void acknowledge(Reply& w, std::string_view body) {
  w.status = 200;
  w.contentType = {};
  w.body = body;
}

// Player files live directly in userdata/; a name that could reach elsewhere
// (or that the C library would cut short at a NUL byte) is treated as unreadable.
bool refusedName(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// The routes with a further path below them answer GET on the bare path only,
// and PUT anywhere below it.
void readOrAcknowledge(Reply& w, const Request& r, std::string_view exactPath,
                       const std::string& file) {
  if (r.method == "GET" && r.path == exactPath) {
    w.status = 200;
    readfile(w, file, "");
  } else if (r.method == "PUT") {
    acknowledge(w, documents::okReply);
  } else {
    notAccepted(w);
  }
}

void getOnly(Reply& w, const Request& r, const std::string& file) {
  if (r.method != "GET") return notAccepted(w);
  w.status = 200;
  readfile(w, file, "");
}

}  // namespace

void readfile(Reply& w, const std::string& path, std::string_view fallback) {
  constexpr std::string_view dir = "userdata/";
  std::string_view name = std::string_view(path).substr(path.starts_with(dir) ? dir.size() : 0);
  std::error_code ec;
  // The same few files are read again and again: through storage of the
  // thread's own, and the descriptors it keeps.
  thread_local std::string storage;
  std::optional<std::size_t> length;
  if (!refusedName(name)) length = readFileInto(path, storage, ec);
  if (!length) {
    console::out("file open error=" + console::printable(path) + "\n");
    if (fallback.empty()) return notAccepted(w);
    // The fallback stands for a file that is not there; a failure of the
    // machine says nothing about what the file would hold.
    if (ec && !isAbsence(ec)) throw http::Aborted(500, "cannot read " + path + ": " + ec.message());
  }
  w.contentType = "application/json";
  w.body = length ? std::string_view(storage.data(), *length) : fallback;
  // A large file's room goes with its reply, not with the thread.
  if (storage.size() > keptStorage) std::string().swap(storage);
}

void Login(Reply& w, const Request& r, const std::string& body) {
  if (r.method != "POST") return notAccepted(w);
  if (!isObjectOrNull(body)) {
    w.status = 400;
    w.contentType = {};
    w.body.clear();
    console::out("JSONのparseに失敗\n");
    return;
  }
  w.status = 200;
  w.contentType = "application/json";
  w.body = documents::acceptTermsReply;
  session::loggedIn.store(true);
}

void Logout(Reply& w, const Request&, const std::string&) {
  session::loggedIn.store(false);
  acknowledge(w, documents::okReply);
}

void Webevent(Reply& w, const Request& r, const std::string&) {
  if (r.method == "GET") return acknowledge(w, documents::emptyObjectReply);
  if (r.method == "PUT") return acknowledge(w, documents::okReply);
  notAccepted(w);
}

void Username(Reply& w, const Request& r, const std::string&) {
  if (r.method == "PUT") return acknowledge(w, documents::okReply);
  getOnly(w, r, "userdata/user-name.json");
}

void UserMission(Reply& w, const Request& r, const std::string&) {
  getOnly(w, r, "userdata/user-mission.json");
}

void Userdegree(Reply& w, const Request& r, const std::string&) {
  std::string category = http::queryValue(r.query, "category").value_or("");
  readOrAcknowledge(w, r, "/mypage-web2/api/user-degree",
                    "userdata/user-degree-" + category + ".json");
}

void Usericon(Reply& w, const Request& r, const std::string&) {
  readOrAcknowledge(w, r, "/mypage-web2/api/user-icon", "userdata/user-icon.json");
}

void UserCharacter(Reply& w, const Request& r, const std::string&) {
  if (r.method != "PUT") return notAccepted(w);
  acknowledge(w, documents::okReply);
}

}  // namespace api
