// lumetra-testmirror: serves a directory over HTTP (or HTTPS) the way the
// program's mirrors do, and misbehaves on request.
//
//   lumetra-testmirror --root DIR [--port N] [--log FILE] [--rules FILE]
//                      [--cert PEM --key PEM]
//
// GET /lumetra/NAME answers the file DIR/NAME (percent-decoded, no ".."), or
// 404. Each request line is appended to the log file before the answer. The
// rules file, read again for every request, changes the answer for one path
// (the request path as sent, without its query), one rule per line:
//
//   PATH status CODE [BODY]   CODE with BODY (default: the file) and a length
//   PATH redirect LOCATION    302 to LOCATION
//   PATH chunked              the file, chunked, without a length
//   PATH cut N                the file's full length announced, N bytes sent
//   PATH slow PIECES MS       the file in PIECES pieces, MS ms apart
//   PATH stall                the file's head, then nothing until the client leaves
//   PATH gzip                 the file gzip-coded when the client accepts it
//   PATH gzip short N         the same without its last N bytes, announced so
//   PATH gzip crc             the same with a wrong CRC-32 in its trailer
//
// Once listening it prints "listening on PORT" on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::string root;
  int port = 18480;
  std::string log;
  std::string rules;
  std::string cert;
  std::string key;
};

// One accepted connection, plain or TLS.
struct Connection {
  int fd;
  SSL* ssl;
};

bool sendAll(const Connection& c, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = c.ssl ? SSL_write(c.ssl, bytes.data(), static_cast<int>(bytes.size()))
                  : static_cast<int>(::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int receive(const Connection& c, char* buffer, int size) {
  return c.ssl ? SSL_read(c.ssl, buffer, size) : static_cast<int>(::recv(c.fd, buffer, size, 0));
}

// The request head, up to and including the blank line; nullopt when the
// peer closes first.
std::optional<std::string> readHead(const Connection& c) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return std::nullopt;
    int n = receive(c, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file a request path names below root; nullopt outside "/lumetra/", for
// a bad escape, or for a ".." segment.
std::optional<std::string> fileFor(const std::string& root, std::string_view path) {
  constexpr std::string_view prefix = "/lumetra/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string name;
  for (std::size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] != '%') {
      name += path[i];
      continue;
    }
    if (i + 2 >= path.size() || hexValue(path[i + 1]) < 0 || hexValue(path[i + 2]) < 0) {
      return std::nullopt;
    }
    name += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
    i += 2;
  }
  std::istringstream segments(name);
  for (std::string segment; std::getline(segments, segment, '/');) {
    if (segment == "..") return std::nullopt;
  }
  return root + "/" + name;
}

// How the rules file changes the answer for one path.
struct Rule {
  std::string action;  // empty: the file as it is
  std::vector<std::string> arguments;
  std::optional<std::string> body;  // "status": the rest of the line after the code
};

Rule ruleFor(const std::string& rulesFile, std::string_view path) {
  std::ifstream in(rulesFile);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string rulePath;
    Rule rule;
    words >> rulePath >> rule.action;
    if (rulePath != path) continue;
    if (rule.action == "status") {
      std::string code, rest;
      words >> code;
      rule.arguments.push_back(code);
      if (std::getline(words, rest) && rest.size() > 1) rule.body = rest.substr(1);
    } else {
      for (std::string word; words >> word;) rule.arguments.push_back(word);
    }
    return rule;
  }
  return {};
}

std::string headerValue(const std::string& head, std::string name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string gzipped(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string head(int status, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) + " Mirror\r\nConnection: close\r\n" + headers +
         "\r\n";
}

std::string withLength(int status, const std::string& body, const std::string& headers = "") {
  return head(status, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

void answer(const Connection& c, const Options& options, const std::string& request) {
  std::istringstream requestLine(request.substr(0, request.find("\r\n")));
  std::string method, target;
  requestLine >> method >> target;
  std::string path = target.substr(0, target.find('?'));

  std::optional<std::string> file = fileFor(options.root, path);
  std::optional<std::string> content = file ? readFile(*file) : std::nullopt;
  Rule rule = options.rules.empty() ? Rule{} : ruleFor(options.rules, path);
  const std::string& action = rule.action;
  const std::string body = content.value_or("");
  auto argument = [&](std::size_t i) {
    return i < rule.arguments.size() ? std::atoi(rule.arguments[i].c_str()) : 0;
  };

  if (action == "status") {
    sendAll(c, withLength(argument(0), rule.body.value_or(body)));
  } else if (action == "redirect") {
    sendAll(c,
            withLength(302, "",
                       "Location: " + (rule.arguments.empty() ? "/" : rule.arguments[0]) + "\r\n"));
  } else if (!content) {
    sendAll(c, withLength(404, "not found\n"));
  } else if (action == "chunked") {
    std::ostringstream size;
    size << std::hex << body.size();
    std::string chunk = body.empty() ? "" : size.str() + "\r\n" + body + "\r\n";
    sendAll(c, head(200, "Transfer-Encoding: chunked\r\n") + chunk + "0\r\n\r\n");
  } else if (action == "cut") {
    std::size_t sent = std::min<std::size_t>(static_cast<std::size_t>(argument(0)), body.size());
    sendAll(c, head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                   body.substr(0, sent));
  } else if (action == "slow") {
    std::size_t pieces = static_cast<std::size_t>(std::max(argument(0), 1));
    std::size_t size = (body.size() + pieces - 1) / pieces;
    if (!sendAll(c, head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n"))) return;
    for (std::size_t at = 0; at < body.size(); at += size) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(argument(1)));
      if (!sendAll(c, std::string_view(body).substr(at, size))) return;
    }
  } else if (action == "stall") {
    if (!sendAll(c, head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n"))) return;
    char byte;
    while (receive(c, &byte, 1) > 0) {
    }
  } else if (action == "gzip" &&
             headerValue(request, "accept-encoding").find("gzip") != std::string::npos) {
    std::string coded = gzipped(body);
    const std::string how = rule.arguments.empty() ? "" : rule.arguments[0];
    if (how == "short")
      coded.resize(coded.size() - std::min(static_cast<std::size_t>(argument(1)), coded.size()));
    if (how == "crc") coded[coded.size() - 8] ^= 1;
    sendAll(c, withLength(200, coded, "Content-Encoding: gzip\r\n"));
  } else {
    sendAll(c, withLength(200, body));
  }
}

void logLine(const std::string& logFile, const std::string& line) {
  if (logFile.empty()) return;
  std::ofstream out(logFile, std::ios::app | std::ios::binary);
  out << line << '\n';
}

void serve(int fd, SSL_CTX* tls, const Options& options) {
  Connection c{fd, nullptr};
  if (tls) {
    c.ssl = SSL_new(tls);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      std::cerr << "TLS handshake failed\n";
      SSL_free(c.ssl);
      ::close(fd);
      return;
    }
  }
  if (std::optional<std::string> request = readHead(c)) {
    logLine(options.log, request->substr(0, request->find(" HTTP/")));
    answer(c, options, *request);
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ::close(fd);
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::map<std::string, std::string*> texts{{"--root", &options.root},
                                            {"--log", &options.log},
                                            {"--rules", &options.rules},
                                            {"--cert", &options.cert},
                                            {"--key", &options.key}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--port") {
      options.port = std::atoi(argv[i + 1]);
    } else if (texts.count(name)) {
      *texts[name] = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.root.empty() || options.cert.empty() != options.key.empty()) {
    return std::nullopt;
  }
  return options;
}

SSL_CTX* makeTls(const Options& options) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  if (!tls || SSL_CTX_use_certificate_chain_file(tls, options.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  return tls;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: lumetra-testmirror --root DIR [--port N] [--log FILE] [--rules FILE]"
                 " [--cert PEM --key PEM]\n";
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* tls = nullptr;
  if (!options->cert.empty() && !(tls = makeTls(*options))) return 1;

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::cout << "listening on " << ntohs(address.sin_port) << std::endl;

  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd, tls, std::cref(*options)).detach();
  }
}
