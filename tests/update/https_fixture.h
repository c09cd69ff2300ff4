// A local HTTPS server (scripts/fixtures/https_server.py) with a throwaway CA, one per
// test, in its own temp folder on a free port of 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace pelko::testing {

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Sets how the server answers requests for path (see the script for the fields).
  void route(const std::string& path, nlohmann::json spec);
  // Serves bytes at path with status 200 and a Content-Length.
  void serve(const std::string& path, const std::string& bytes);
  void put_file(const std::string& name, const std::string& bytes);

  struct Request {
    std::string path;  // with its query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;  // "" when absent
  };
  std::vector<Request> requests() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  nlohmann::json routes_ = nlohmann::json::object();
};

using test::TempDir;  // the shared one (support/temp_dir.h)

// The smallest installer the download accepts, in bytes.
inline constexpr size_t kMinInstaller = 524288;

std::string sha256_hex(const std::string& bytes);
// Deterministic filler bytes of the given length.
std::string filler(size_t n, unsigned seed = 1);

}  // namespace pelko::testing
