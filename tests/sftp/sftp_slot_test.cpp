// The SFTP slot of a session: one opening for many operations, a failed opening replayed
// for 60 seconds, a closed channel replaced on next use.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/sftp/sftp_pipe.h"
#include "support/temp_dir.h"

using namespace pelko;
using namespace std::chrono_literals;

namespace {

const char kSlotServer[] = "/usr/lib/openssh/sftp-server";

struct Counting {
  std::vector<std::string> argv;
  std::atomic<int> calls{0};
  sftp::Opener opener() {
    return [this](sftp::Clock::time_point deadline) {
      ++calls;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
      return sftp::open_pipe_session(argv, left);
    };
  }
};

struct FakeClock {
  sftp::Clock::time_point t = sftp::Clock::now();
  std::function<sftp::Clock::time_point()> fn() {
    return [this] { return t; };
  }
};

}  // namespace

TEST(SftpSlot, OperationsShareOneOpening) {
  pelko::test::TempDir dir;
  Counting c{{kSlotServer, "-d", dir.str()}};
  auto fs = sftp::make_remote_fs_with(c.opener());
  ASSERT_TRUE(fs->list(dir.str()).ok());
  ASSERT_TRUE(fs->list(dir.str()).ok());
  ASSERT_TRUE(fs->home().ok());
  EXPECT_EQ(c.calls, 1);
}

TEST(SftpSlot, FailedOpeningIsReplayedFor60Seconds) {
  // A "server" that ends at once: the version exchange cannot complete.
  Counting c{{"/bin/true"}};
  FakeClock clock;
  sftp::SlotOptions opt;
  opt.now = clock.fn();
  auto fs = sftp::make_remote_fs_with(c.opener(), opt);

  auto first = fs->list("/");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "SSH 错误: SFTP 协商失败: SFTP 通道已关闭");
  EXPECT_EQ(c.calls, 1);

  struct Step {
    std::chrono::seconds advance;
    int calls_after;
  };
  // 30 s later: replayed without opening; a clock that went back: replayed; 60 s: retried.
  for (Step s : {Step{30s, 1}, Step{-40s, 1}, Step{70s, 2}}) {
    clock.t += s.advance;
    Status st = fs->mkdir("/x");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "SSH 错误: SFTP 协商失败: SFTP 通道已关闭");
    EXPECT_EQ(c.calls, s.calls_after) << s.advance.count();
  }
}

TEST(SftpSlot, SilentServerTimesOut) {
  Counting c{{"/bin/sleep", "30"}};
  sftp::SlotOptions opt;
  opt.open_limit = 300ms;
  auto fs = sftp::make_remote_fs_with(c.opener(), opt);
  auto r = fs->home();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "SSH 错误: SFTP 子系统无响应（服务端可能未启用 sftp）");
  auto again = fs->home();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), r.error());
  EXPECT_EQ(c.calls, 1);
}

TEST(SftpSlot, ClosedChannelIsReopenedOnNextUse) {
  pelko::test::TempDir dir;
  // The opener keeps the pid so the test can end the server's sftp process.
  std::atomic<int> calls{0};
  auto opener = [&](sftp::Clock::time_point deadline) {
    ++calls;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
    return sftp::open_pipe_session({"/bin/sh", "-c", "echo $$ > '" + dir.str() + "/pid'; exec " +
                                                         std::string(kSlotServer) + " -d '" + dir.str() + "'"},
                                   left);
  };
  auto fs = sftp::make_remote_fs_with(opener);
  auto h = fs->home();
  ASSERT_TRUE(h.ok()) << h.error();
  int pid = std::stoi(pelko::test::read_file(dir / "pid"));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The end of the channel is noticed by the session's own thread; wait for it.
  Result<std::string> r = Err("");
  for (int i = 0; i < 200; ++i) {
    r = fs->home();
    if (r.ok() && calls == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(calls, 2);
}

TEST(SftpSlot, DebugLineOncePerOpening) {
  pelko::test::TempDir dir;
  Counting ok{{kSlotServer, "-d", dir.str()}};
  Counting bad{{"/bin/true"}};
  ::setenv("VORNET_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  auto fs = sftp::make_remote_fs_with(ok.opener());
  (void)fs->home();
  (void)fs->home();
  auto fs2 = sftp::make_remote_fs_with(bad.opener());
  (void)fs2->home();
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("VORNET_DEBUG");
  EXPECT_EQ(err, "[ssh] sftp subsystem ready\n");
}

TEST(SftpSlot, FileOutlivesTheOperationThatOpenedIt) {
  pelko::test::TempDir dir;
  Counting c{{kSlotServer, "-d", dir.str()}};
  auto fs = sftp::make_remote_fs_with(c.opener());
  auto f = fs->create(dir.str() + "/a");
  ASSERT_TRUE(f.ok()) << f.error();
  auto pending = (*f)->write_async(0, std::string(100000, 'a'));
  // The slot is free while the file is open: other operations of the session go on.
  EXPECT_TRUE(fs->list(dir.str()).ok());
  EXPECT_TRUE(pending.get().ok());
  EXPECT_TRUE((*f)->close().ok());
  EXPECT_EQ(pelko::test::read_file(dir / "a").size(), 100000u);
}
