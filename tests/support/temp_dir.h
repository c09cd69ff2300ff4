// TempDir: the one temporary folder of the C++ tests. A fresh folder under $TMPDIR (or
// /tmp) for one test, removed with everything in it when the object goes (write access a
// test took away is given back first). Unique per process and call, so parallel tests
// never share one.
#pragma once

#include <filesystem>
#include <string>

namespace pelko::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "pelko-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (created or replaced). Returns false on failure.
bool write_file(const std::filesystem::path& path, const std::string& content);
// Reads a whole file; empty when missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace pelko::test
