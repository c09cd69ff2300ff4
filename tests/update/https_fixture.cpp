/*
 * Runs the HTTPS server script as a child process and drives it through files in a private
 * temporary folder. Tests write routes.json and body files there and read requests.ndjson back.
 * The constructor starts the script with its output on a pipe and waits for a READY line carrying
 * the port; until that arrives, port_ stays 0 and ok() is false. route() rewrites the whole route
 * table on every call, so all routes set so far stay in force. sha256_hex and filler give tests
 * checksums and repeatable bodies.
 */
#include "https_fixture.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/hex.h"

extern char** environ;

namespace pelko::testing {
namespace fs = std::filesystem;

namespace {
fs::path make_temp(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}
// Writes to a .tmp file and then renames it, so a reader of p sees either the old file or the
// whole new one.
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(tmp, p);
}
}  // namespace

HttpsServer::HttpsServer() : dir_(make_temp("pelko-https")) {
  if (dir_.empty()) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::string script = std::string(PELKO_SOURCE_DIR) + "/scripts/fixtures/https_server.py";
  std::string dir = dir_.string();
  const char* argv[] = {"python3", script.c_str(), dir.c_str(), nullptr};
  // dup2 makes the pipe's write end the child's stdout. The parent then closes its own copy, so a
  // child that exits lets read return 0 and ends the wait early.
  int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    // pid_ is reset because a failed spawn leaves it unspecified, and the destructor would
    // otherwise signal it.
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // Wait (generously: the machine may be busy) for "READY <port>".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // A poll that times out just loops again until the 60-second deadline. A read of 0 or less
    // means the child closed its output or failed.
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[128];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (line.rfind("READY ", 0) == 0) port_ = std::atoi(line.c_str() + 6);
}

// SIGTERM followed by waitpid reaps the child before its folder is removed. The error_code keeps
// remove_all from throwing.
HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, nlohmann::json spec) {
  routes_[path] = std::move(spec);
  write_bytes(dir_ / "routes.json", routes_.dump());
}

void HttpsServer::put_file(const std::string& name, const std::string& bytes) {
  write_bytes(dir_ / name, bytes);
}

void HttpsServer::serve(const std::string& path, const std::string& bytes) {
  // The file name comes from the route count before this path is added. Serving /u.json into an
  // empty table writes file0; serving it again writes file1, because the count is now 1.
  // Re-serving again overwrites file1, and the route points at it.
  std::string name = "file" + std::to_string(routes_.size());
  put_file(name, bytes);
  route(path, {{"body_file", name}});
}

std::string HttpsServer::Request::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// A missing log yields an empty list. Lines that do not parse are skipped, and each header is
// stored as a name and value pair.
std::vector<HttpsServer::Request> HttpsServer::requests() const {
  std::vector<Request> out;
  std::ifstream in(dir_ / "requests.ndjson");
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    Request r;
    r.path = j.value("path", "");
    for (auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

// A fixed recurrence on a 32-bit state, keeping bits 16 to 23 of each step, so the same length and
// seed always give the same bytes.
std::string filler(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace pelko::testing
