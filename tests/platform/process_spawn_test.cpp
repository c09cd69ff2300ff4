// Detached child processes: argument vector, new session, reaped without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace pelko {
namespace {

namespace fs = std::filesystem;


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

// Whether pid is still a child of ours that nobody has reaped (running or a zombie).
// Asks the kernel without reaping (WNOWAIT) and without reading /proc, which fails with
// "No such process" for a child reaped between opening and reading its entry.
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(SpawnDetached, ArgumentsReachTheChildUnchangedInANewSession) {
  test::TempDir t;
  fs::path out = t.path() / "out";
  fs::path script = t.path() / "child.sh";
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

// A variable the program set only for itself (the web engine's heap growth) does not reach
// the programs it starts; the rest of its environment does.
TEST(SpawnDetached, WithheldVariablesStayOutOfTheChildsEnvironment) {
  test::TempDir t;
  fs::path out = t.path() / "env";
  ::setenv("JSC_aggressiveHeapThresholdInMB", "1048576", 1);
  ::setenv("JSC_aggressiveHeapThresholdInMB_other", "kept", 1);
  ::setenv("PELKO_SPAWN_TEST_KEPT", "yes", 1);
  withhold_from_children("JSC_aggressiveHeapThresholdInMB");
  SpawnResult r = spawn_detached("/bin/sh", {"-c", "env > '" + out.string() + ".tmp'; echo end >> '" + out.string() +
                                                       ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'"});
  ::unsetenv("JSC_aggressiveHeapThresholdInMB");
  ::unsetenv("JSC_aggressiveHeapThresholdInMB_other");
  ::unsetenv("PELKO_SPAWN_TEST_KEPT");
  ASSERT_TRUE(r.ok()) << r.error;
  std::string env = "\n" + wait_for_line(out);
  ASSERT_NE(env.find("\nend\n"), std::string::npos) << "the child did not write its environment";
  EXPECT_EQ(env.find("\nJSC_aggressiveHeapThresholdInMB="), std::string::npos) << env;
  EXPECT_NE(env.find("\nJSC_aggressiveHeapThresholdInMB_other=kept\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nPELKO_SPAWN_TEST_KEPT=yes\n"), std::string::npos) << env;
}

TEST(SpawnDetached, FinishedChildIsReaped) {
  SpawnResult r = spawn_detached("/bin/true", {});
  ASSERT_TRUE(r.ok()) << r.error;
  // The background reaper collects the child once it has ended; until then waitid still
  // finds it. ECHILD is the effect we wait for.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && unreaped_child(r.pid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD) << "the child was never reaped";
}

TEST(SpawnDetached, StartFailuresCarryErrno) {
  test::TempDir t;
  fs::path not_exec = t.path() / "plain";
  { std::ofstream(not_exec) << "#!/bin/sh\n"; }
  fs::path garbage = t.path() / "garbage";
  { std::ofstream(garbage) << "\x01\x02\x03 no program"; }
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case { fs::path program; bool search; int error; } cases[] = {
      {t.path() / "missing", false, ENOENT},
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
