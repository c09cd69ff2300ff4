// Single-instance scan over /proc: see single_instance.h.
#include "platform/single_instance.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace pelko {
namespace {

constexpr std::array<std::string_view, 3> kNames = {"vornet-ssh-manager", "marnet", "pelko"};

std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string s(4096, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

// comm ends with a newline; argv[0] ends at the first NUL of cmdline.
std::string first_line(std::string s, char end) {
  auto p = s.find(end);
  if (p != std::string::npos) s.resize(p);
  return s;
}

// A process that has ended but was not yet reaped by its parent (a zombie) keeps its
// comm; it is no running copy. The state follows the ")" that closes the name in stat.
bool has_ended(const std::string& dir) {
  std::string stat = read_small(dir + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

bool process_matches(const std::string& dir) {
  if (is_instance_name(first_line(read_small(dir + "/comm"), '\n'))) return true;
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string_view target(buf, static_cast<size_t>(n));
    // A replaced executable shows as "/path/pelko (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    if (is_instance_name(base_name(target))) return true;
  }
  std::string argv0 = first_line(read_small(dir + "/cmdline"), '\0');
  return !argv0.empty() && is_instance_name(base_name(argv0));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool is_instance_name(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::string_view n = lower;
  if (n.ends_with(".exe")) n.remove_suffix(4);
  for (auto k : kNames) {
    if (n == k) return true;
  }
  return false;
}

int count_other_instances(const std::string& proc_root, pid_t self) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(proc_root.c_str()));
  if (!dir) return 0;
  int count = 0;
  while (dirent* e = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (pid == static_cast<long>(self)) continue;
    std::string dir = proc_root + "/" + e->d_name;
    if (!has_ended(dir) && process_matches(dir)) ++count;
  }
  return count;
}

}  // namespace pelko
