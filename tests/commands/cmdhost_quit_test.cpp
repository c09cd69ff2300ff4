// app_quit while a folder upload of many small files runs through pelko-cmdhost against
// sshd: whatever the upload is doing (walking its local tree, copying), the host goes
// through the program's orderly end and exits with 0 well before its deadline, without
// aborting.
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmdhost/stdio_host.h"
#include "cmdhost_client.h"
#include "harness.h"
#include "support/ssh_server.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class QuitDuringFolderUpload : public ::testing::Test {
 protected:
  // Two local trees of 15,000 files in 150 folders each: small files, which go several
  // at a time as jobs of the session's lane, and large ones (sparse, so they cost no
  // disk), which the upload carries one after another itself.
  static void SetUpTestSuite() {
    tree_dir = new TempDir("pelko-quit-tree");
    for (int d = 0; d < 150; ++d) {
      for (const char* tree : {"small", "large"}) {
        std::string folder = (*tree_dir / tree / ("d" + std::to_string(d))).string();
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
          std::string file = folder + "/f" + std::to_string(f);
          if (std::string(tree) == "small") {
            write_pattern_file(file, 200 + f, static_cast<uint32_t>(d * 100 + f));
          } else {
            std::ofstream(file).close();
            fs::resize_file(file, 300000);
          }
        }
      }
    }
  }
  static void TearDownTestSuite() {
    delete tree_dir;
    tree_dir = nullptr;
  }

  // A fresh server and host with session "s1" open on it (each case ends its host).
  void open_session() {
    srv = SshServer::start(SshServer::Kind::OpenSSH);
    ASSERT_TRUE(srv) << SshServer::last_error();
    host = std::make_unique<CmdHost>();
    work = open_folder(host->dir(), "work");
    auto r = host->call("session_open", json{{"req",
                                              {{"id", "s1"}, {"host", "127.0.0.1"}, {"port", srv->port()},
                                               {"user", srv->password_user()},
                                               {"auth", {{"kind", "password"}, {"password", srv->password()}}}}}}
                                            .dump());
    ASSERT_TRUE(r.ok) << r.error;
  }

  static TempDir* tree_dir;
  std::unique_ptr<SshServer> srv;
  std::unique_ptr<CmdHost> host;
  std::string work;
};

TempDir* QuitDuringFolderUpload::tree_dir = nullptr;

TEST_F(QuitDuringFolderUpload, TheHostEndsCleanlyInEveryPhase) {
  // The phases are told apart by the upload's progress events: none yet while the tree
  // is walked (the ping's answer only shows the upload was taken), then the first ones of
  // the copy, then the copy well under way.
  struct Case {
    const char* tree;
    const char* phase;
    size_t progress_events;
  };
  const Case cases[] = {
      {"small", "walking the local tree", 0}, {"small", "copying its first files", 1}, {"small", "copying", 6},
      {"large", "walking the local tree", 0}, {"large", "copying its first files", 1}, {"large", "copying", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " files, " + c.phase);
    open_session();
    if (HasFatalFailure()) return;
    std::string src = (*tree_dir / c.tree).string();
    host->send("sftp_upload_dir", json{{"id", "s1"}, {"local", src}, {"remote", work + "/copy"}, {"task", "q"}}.dump());
    ASSERT_TRUE(host->call("app_ping").ok);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (host->events("sftp_progress").size() < c.progress_events && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(host->events("sftp_progress").size(), c.progress_events);

    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(host->call("app_quit").raw, "null");
    EXPECT_EQ(host->wait_exit(false, std::chrono::seconds(120)), 0) << "the host aborted or did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, commands::kQuitLimit) << "the orderly end did not finish";
    host.reset();
    srv.reset();
  }
}

}  // namespace
}  // namespace pelko::test
