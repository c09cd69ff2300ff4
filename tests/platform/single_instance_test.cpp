#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace pelko {
namespace {

TEST(SingleInstance, NameMatching) {
  const std::pair<const char*, bool> cases[] = {
      {"pelko", true},
      {"pelko.exe", true},
      {"PELKO.EXE", true},
      {"Marnet", true},
      {"marnet.exe", true},
      {"vornet-ssh-manager", true},
      {"Vornet-SSH-Manager.exe", true},
      {"pelko-cmdhost", false},
      {"pelko.exe.exe", false},
      {"pelko.sh", false},
      {"xpelko", false},
      {"", false},
      {"vornet-ssh-mana", false},  // a truncated comm alone is not enough
  };
  for (auto [name, want] : cases) EXPECT_EQ(is_instance_name(name), want) << name;
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("pelko-proc-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Entries that are not processes are ignored.
    fs::create_directories(root_ / "self");
    fs::create_directories(root_ / "sys");
    std::ofstream(root_ / "uptime") << "1.0 1.0\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  void add(int pid, const std::string& comm, const std::string& exe, const std::string& cmdline) {
    auto d = root_ / std::to_string(pid);
    fs::create_directories(d);
    if (!comm.empty()) std::ofstream(d / "comm") << comm << "\n";
    if (!exe.empty()) fs::create_symlink(exe, d / "exe");
    if (!cmdline.empty()) std::ofstream(d / "cmdline", std::ios::binary) << cmdline;
  }
  int count(pid_t self) { return count_other_instances(root_.string(), self); }

  fs::path root_;
};

TEST_F(FakeProc, OnlyOwnProcessStarts) {
  add(100, "pelko", "/opt/pelko/pelko", std::string("/opt/pelko/pelko\0", 17));
  add(101, "bash", "/usr/bin/bash", std::string("bash\0-l\0", 8));
  EXPECT_EQ(count(100), 0);
}

TEST_F(FakeProc, FindsCopiesByAnyOfTheirNames) {
  add(100, "pelko", "/opt/pelko/pelko", "");
  add(200, "PELKO.EXE", "", "");                                                  // comm
  add(201, "vornet-ssh-mana", "/home/u/bin/vornet-ssh-manager (deleted)", "");   // exe link
  add(202, "wine-preloader", "/usr/bin/wine", std::string("C:\\x\\Marnet.exe\0", 16));  // no '/'
  add(203, "python3", "/usr/bin/python3", std::string("/tmp/marnet\0arg\0", 16));  // argv[0]
  add(300, "pelko-cmdhost", "/opt/pelko/pelko-cmdhost", std::string("pelko-cmdhost\0", 14));
  EXPECT_EQ(count(100), 3);  // 202 keeps its backslashes, so its base name is not "marnet.exe"
}

TEST_F(FakeProc, EndedCopyNotYetReapedDoesNotCount) {
  // What /proc shows of a copy that has exited while its parent has not reaped it yet:
  // the name stays, the exe link and the command line are gone.
  add(200, "pelko", "", "");
  std::ofstream(root_ / "200" / "stat") << "200 (pelko) Z 1 200 200 0 -1 4227084 0 0\n";
  // A running copy whose name holds ") Z " is still running.
  add(201, "pelko) Z (x", "/opt/pelko/pelko", "");
  std::ofstream(root_ / "201" / "stat") << "201 (pelko) Z (x) S 1 201 201 0 -1 0\n";
  EXPECT_EQ(count(100), 1);
  std::ofstream(root_ / "200" / "stat", std::ios::trunc) << "200 (pelko) S 1 200 200 0 -1 0\n";
  EXPECT_EQ(count(100), 2);
}

TEST_F(FakeProc, UnreadableTableCountsAsNone) {
  EXPECT_EQ(count_other_instances((root_ / "missing").string(), 1), 0);
}

}  // namespace
}  // namespace pelko
