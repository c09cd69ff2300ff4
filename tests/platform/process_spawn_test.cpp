// Detached child processes: argument vector, new session, reaped without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;

struct Temp {
  fs::path path;
  Temp() {
    std::string t = (fs::temp_directory_path() / "pelko-spawn-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Temp() { std::error_code ec; fs::remove_all(path, ec); }
};

std::string wait_for_line(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(p);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// The process state letter from /proc, or 0 once the process is gone.
char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  auto p = s.rfind(')');
  return p == std::string::npos || p + 2 >= s.size() ? 0 : s[p + 2];
}

TEST(SpawnDetached, ArgumentsReachTheChildUnchangedInANewSession) {
  Temp t;
  fs::path out = t.path / "out";
  fs::path script = t.path / "child.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo \" $(cut -d' ' -f6 /proc/$$/stat) $$\"; } > '"
      << out.string() << ".tmp'; mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  SpawnResult r = spawn_detached(script.string(), {"a b", "$(id)", "", "*", "--x"});
  ASSERT_TRUE(r.ok()) << r.error;
  std::string line = wait_for_line(out);
  EXPECT_EQ(line.substr(0, line.find(' ', line.rfind(']'))), "[a b][$(id)][][*][--x]");
  unsigned sid = 0, pid = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.rfind(']') + 1, " %u %u", &sid, &pid), 2) << line;
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(static_cast<pid_t>(pid), r.pid);
}

TEST(SpawnDetached, FinishedChildIsReaped) {
  SpawnResult r = spawn_detached("/bin/true", {});
  ASSERT_TRUE(r.ok()) << r.error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char state = 'R';
  while (std::chrono::steady_clock::now() < deadline && (state = proc_state(r.pid)) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state, 0) << "the child stayed as state " << state;
}

TEST(SpawnDetached, StartFailuresCarryErrno) {
  Temp t;
  fs::path not_exec = t.path / "plain";
  { std::ofstream(not_exec) << "#!/bin/sh\n"; }
  fs::path garbage = t.path / "garbage";
  { std::ofstream(garbage) << "\x01\x02\x03 no program"; }
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case { fs::path program; bool search; int error; } cases[] = {
      {t.path / "missing", false, ENOENT},
      {not_exec, false, EACCES},
      {garbage, false, ENOEXEC},
      {"pelko-no-such-program", true, ENOENT},
  };
  for (auto& c : cases) {
    SpawnResult r = spawn_detached(c.program.string(), {}, c.search);
    EXPECT_EQ(r.error, c.error) << c.program;
    EXPECT_FALSE(r.ok());
  }
}

}  // namespace
}  // namespace pelko
