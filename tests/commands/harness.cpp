#include "harness.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "engine/remote.h"
#include "engine/sftp/remote_fs.h"
#include "engine/sftp/sftp_pipe.h"
#include "support/fixture_limits.h"
#include "util/text.h"

namespace pelko::test {

using session::SessionEntry;
using session::SessionHandle;
using session::SessionManager;
using session::ShellQueue;

Status StubApp::apply_hotkey(const std::string& accel) {
  if (refuse) return Err(fill("{} 注册失败（可能已被其他程序占用）：{}", accel, "测试拒绝"));
  applied.push_back(accel);
  return Status::Ok();
}

Harness::Harness() {
  store = open_store_at(dir.path() / "data");
  manager = std::make_unique<SessionManager>(events);
  manager->set_connect_limit(kFixtureConnectLimit);
  dispatcher = std::make_unique<Dispatcher>(DispatchContext{*store, *manager, events, app});
}

Harness::~Harness() {
  dispatcher.reset();  // waits for running commands
  manager.reset();
}

void Harness::add_pipe_session(const std::string& id, bool as_nobody) {
  std::vector<std::string> argv;
  if (as_nobody) argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.push_back("/usr/lib/openssh/sftp-server");
  auto opener = [argv](sftp::Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sftp::Clock::now());
    return sftp::open_pipe_session(argv, left);
  };
  auto entry = std::make_shared<SessionEntry>();
  entry->info.id = id;
  entry->info.host = "pipe";
  entry->info.port = 22;
  entry->info.user = as_nobody ? "nobody" : "root";
  entry->commands = std::make_shared<ShellQueue>();
  entry->close = [] {};
  entry->handle = std::make_shared<SessionHandle>();
  entry->handle->fs = sftp::make_remote_fs_with(opener);
  manager->insert(entry);
}

Harness::Pending Harness::start(const std::string& cmd, const std::string& args_json) {
  Pending p;
  dispatcher->invoke(cmd, args_json, [p](bool ok, std::string text) {
    std::lock_guard lk(*p.mu);
    *p.result = CallResult{ok, std::move(text)};
    p.cv->notify_all();
  });
  return p;
}

CallResult Harness::Pending::wait(std::chrono::seconds limit) const {
  std::unique_lock lk(*mu);
  if (!cv->wait_for(lk, limit, [&] { return result->has_value(); })) {
    ADD_FAILURE() << "no answer in time";
    return {};
  }
  return **result;
}

bool Harness::Pending::done() const {
  std::lock_guard lk(*mu);
  return result->has_value();
}

CallResult Harness::call(const std::string& cmd, const std::string& args_json) {
  return start(cmd, args_json).wait();
}

bool Harness::cancel_while_running(const Pending& pending, const std::string& task, int tries,
                                   std::chrono::microseconds pause) {
  const std::string args = nlohmann::json{{"task", task}}.dump();
  for (int i = 0; i < tries && !pending.done(); ++i) {
    if (call("sftp_cancel", args).text == "true") return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

std::string transfer_args(const std::string& id, const std::string& local, const std::string& remote,
                          const std::string& task) {
  return nlohmann::ordered_json{{"id", id}, {"local", local}, {"remote", remote}, {"task", task}}.dump();
}

std::string file_sha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

void write_pattern_file(const std::string& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint32_t> block(1 << 16);
  uint32_t x = seed * 2654435761u + 1;
  uint64_t left = size;
  while (left > 0) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * 4));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

std::string open_folder(const TempDir& dir, const std::string& name) {
  ::chmod(dir.path().c_str(), 0755);
  auto p = dir.path() / name;
  std::filesystem::create_directories(p);
  ::chmod(p.c_str(), 0777);
  return p.string();
}

}  // namespace pelko::test
