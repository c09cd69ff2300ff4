// pelko-cmdhost against a server that stops answering (the scripted AsyncSSH fixture): a
// stalled session holds up nothing else, a stalled transfer still ends on cancel, and two
// first connects to a new host store its key once.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost_client.h"
#include "harness.h"
#include "support/scripted_session.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class CmdhostStall : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = start_scripted_server();
    ASSERT_TRUE(srv) << SshServer::last_error();
    host = std::make_unique<CmdHost>();
    work = open_folder(host->dir(), "work");
  }

  std::string open_args(const std::string& id) {
    return json{{"req",
                 {{"id", id}, {"host", "127.0.0.1"}, {"port", srv->port()}, {"user", srv->password_user()},
                  {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}}
        .dump();
  }
  void open(const std::string& id) {
    auto r = host->call("session_open", open_args(id));
    ASSERT_TRUE(r.ok) << r.error;
  }
  // Calls sftp_cancel until the transfer is registered (its files are open), then waits
  // for the transfer's answer.
  HostReply cancel_and_wait(int transfer, const std::string& task) {
    bool cancelled = false;
    for (int i = 0; i < 20000 && !cancelled && !host->answered(transfer); ++i) {
      cancelled = host->call("sftp_cancel", json{{"task", task}}.dump()).raw == "true";
      if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(cancelled) << task;
    return host->wait(transfer);
  }

  std::unique_ptr<SshServer> srv;
  std::unique_ptr<CmdHost> host;
  std::string work;
};

// A hundred listings the server never answers on one session: the program's other
// commands, a second session and the closing of the stalled one all still answer, and
// closing it ends every stalled call.
TEST_F(CmdhostStall, StalledSessionHoldsUpNothingElse) {
  open("s1");
  open("s2");
  // A real folder: were the server to answer, these listings would succeed.
  const std::string stalled = "/tmp/pelko-stall-" + std::to_string(::getpid());
  fs::create_directories(stalled);
  ::chmod(stalled.c_str(), 0755);
  std::vector<int> calls;
  for (int i = 0; i < 100; ++i) calls.push_back(host->send("sftp_list", json{{"id", "s1"}, {"path", stalled}}.dump()));

  auto list = host->call("session_list");
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value.size(), 2u);
  auto local = host->call("local_list", json{{"path", work}}.dump());
  EXPECT_TRUE(local.ok) << local.error;
  auto other = host->call("sftp_list", json{{"id", "s2"}, {"path", "/"}}.dump());
  EXPECT_TRUE(other.ok) << other.error;
  open("s3");
  auto close = host->call("session_close", R"({"id":"s1"})");
  EXPECT_TRUE(close.ok) << close.error;

  for (int id : calls) {
    auto r = host->wait(id);
    EXPECT_FALSE(r.ok) << "a stalled listing cannot succeed";
  }
  fs::remove_all(stalled);
  auto after = host->call("session_list");
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.value.size(), 2u);
}

// A transfer whose reads (download) or writes (uploads) the server never answers ends
// with "已取消" when cancelled, the local file of a download stays, and the session's next
// call works (on a fresh channel: the server answers one request after another).
TEST_F(CmdhostStall, StalledTransferEndsOnCancel) {
  open("s1");
  open("s2");
  open("s3");
  const std::string tree = work + "/tree";
  fs::create_directories(tree);
  for (int i = 0; i < 4; ++i) write_pattern_file(tree + "/f" + std::to_string(i), 70000, 5 + i);
  const std::string remote = work + "/pelko-stuck-src";
  write_pattern_file(remote, 1 << 20, 3);
  ::chmod(remote.c_str(), 0644);
  const std::string local = work + "/upload-src";
  write_pattern_file(local, 1 << 20, 4);

  struct Case {
    const char* cmd;
    json args;
  };
  const Case cases[] = {
      {"sftp_download", {{"id", "s1"}, {"remote", remote}, {"local", work + "/down"}, {"task", "t-down"}}},
      {"sftp_upload", {{"id", "s2"}, {"local", local}, {"remote", work + "/pelko-stuck-up"}, {"task", "t-up"}}},
      {"sftp_upload_dir", {{"id", "s3"}, {"local", tree}, {"remote", work + "/pelko-stuck-dir"}, {"task", "t-dir"}}},
  };
  for (const auto& c : cases) {
    int id = host->send(c.cmd, c.args.dump());
    auto r = cancel_and_wait(id, c.args["task"]);
    EXPECT_EQ(r.error, "已取消") << c.cmd;
    EXPECT_EQ(host->call("sftp_cancel", json{{"task", c.args["task"]}}.dump()).raw, "false") << c.cmd;
    auto ls = host->call("sftp_list", json{{"id", c.args["id"]}, {"path", work}}.dump());
    EXPECT_TRUE(ls.ok) << c.cmd << ": " << ls.error;
  }
  EXPECT_TRUE(fs::exists(work + "/down"));
  EXPECT_TRUE(fs::exists(work + "/pelko-stuck-up"));
}

// An upload whose writes are all answered but whose fsync and CLOSE never are: cancelled
// while it waits for them, it ends with "已取消" and the session works on.
TEST_F(CmdhostStall, UploadStalledAtItsCloseEndsOnCancel) {
  open("s1");
  const std::string local = work + "/shut-src";
  const size_t size = 1 << 20;
  write_pattern_file(local, size, 6);
  const std::string remote = work + "/pelko-shut-up";
  int id = host->send("sftp_upload", json{{"id", "s1"}, {"local", local}, {"remote", remote}, {"task", "t-shut"}}.dump());
  // Every byte has reached the server's file: what is left to answer is the end of the file.
  for (int i = 0; i < 12000; ++i) {
    std::error_code ec;
    if (fs::file_size(remote, ec) == size && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fs::file_size(remote), size);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the write answers reach us
  ASSERT_FALSE(host->answered(id)) << "the server never answers the close";
  auto r = cancel_and_wait(id, "t-shut");
  EXPECT_EQ(r.error, "已取消");
  auto ls = host->call("sftp_list", json{{"id", "s1"}, {"path", work}}.dump());
  EXPECT_TRUE(ls.ok) << ls.error;
}

// Several first connects to a host not yet known, all at once: exactly one of them stores
// the key (and says so); the others find it stored.
TEST_F(CmdhostStall, SimultaneousFirstConnectsStoreTheKeyOnce) {
  std::vector<int> opens;
  for (int i = 0; i < 8; ++i) opens.push_back(host->send("session_open", open_args("n" + std::to_string(i))));
  int newly = 0;
  for (int id : opens) {
    auto r = host->wait(id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["hostKey"], srv->fingerprint());
    if (r.value["hostKeyNew"] == true) ++newly;
  }
  EXPECT_EQ(newly, 1);
}

}  // namespace
}  // namespace pelko::test
